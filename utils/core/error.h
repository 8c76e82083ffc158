// Error: a nullable error value with a kind that callers test and a text that people read.
#ifndef UTILS_CORE_ERROR_H_
#define UTILS_CORE_ERROR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace utils {

// What went wrong, for callers that act on it; decide by the kind, never by searching the text.
enum class ErrorKind : uint8_t {
  kNone,           // no error (the kind of an empty Error)
  kOther,          // nothing a caller tells apart
  kHelpRequested,  // the command line asked for help instead of naming work
  kSyntax,         // text that does not read as the value asked for
  kRange,          // a value that reads but lies outside what may hold it
  kQueueFull,      // a queue holds as many entries as it may take
  kQueueClosing,   // a queue was marked unusable and takes nothing until made anew
  kStopping,       // the owner is stopping or stopped and takes no more work
};

// An empty Error means "no error".
class [[nodiscard]] Error {
 public:
  Error() = default;
  // An error with the given text and kind.
  static Error New(std::string text, ErrorKind kind = ErrorKind::kOther);
  // An error with the text "CONTEXT: REASON" whose Reason() is REASON alone: for callers that
  // name the subject (a path, a device) themselves and need only the system's reason.
  static Error WithReason(std::string text, std::string reason, ErrorKind kind = ErrorKind::kOther);

  // True when this holds an error.
  explicit operator bool() const { return payload_ != nullptr; }
  // The error's kind; kNone for no error.
  ErrorKind Kind() const { return payload_ ? payload_->kind : ErrorKind::kNone; }
  // The error's text; empty for no error.
  const std::string& Text() const;
  // The reason given to WithReason; else the whole text.
  const std::string& Reason() const;

  // Errors compare by identity: a copy equals its original, two errors made apart never do.
  friend bool operator==(const Error& a, const Error& b) { return a.payload_ == b.payload_; }
  const void* Identity() const { return payload_.get(); }

 private:
  struct Payload {
    ErrorKind kind;
    std::string text;
    std::string reason;  // empty: the reason is the whole text
  };
  explicit Error(std::shared_ptr<const Payload> payload) : payload_(std::move(payload)) {}
  std::shared_ptr<const Payload> payload_;
};

}  // namespace utils

#endif  // UTILS_CORE_ERROR_H_
