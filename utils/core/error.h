// Error: a nullable error value. An empty Error means "no error".
#ifndef UTILS_CORE_ERROR_H_
#define UTILS_CORE_ERROR_H_

#include <memory>
#include <string>
#include <string_view>

namespace utils {

class Error {
 public:
  Error() = default;
  // An error with the given text.
  static Error New(std::string text) {
    return Error(std::make_shared<const std::string>(std::move(text)));
  }

  // True when this holds an error.
  explicit operator bool() const { return text_ != nullptr; }
  // The error's text; empty for no error.
  const std::string& Text() const;

  // Errors compare by identity: a copy equals its original, two errors made apart never do.
  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }
  const void* Identity() const { return text_.get(); }

 private:
  explicit Error(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;
};

}  // namespace utils

#endif  // UTILS_CORE_ERROR_H_
