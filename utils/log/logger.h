// The logging interface, the process-wide logger slots and the caller-position text.
#ifndef UTILS_LOG_LOGGER_H_
#define UTILS_LOG_LOGGER_H_

#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "utils/core/format.h"

namespace utils {

using SourceLoc = std::source_location;

// Every operation takes the caller's position as its defaulted last argument, so an
// implementation can name the code that called it. Operations without a format print their values
// as Sprint does; the ...f forms apply the format; the ...Typef forms also name a record type.
// The values are a view valid for the call only (a braced list at the call allocates nothing): an
// implementation that needs them later copies them.
class ILogger {
 public:
  virtual ~ILogger() = default;
  virtual void Close() = 0;
  virtual void Debug(ValuesView values = {}, SourceLoc loc = SourceLoc::current()) = 0;
  virtual void DebugTypef(std::string_view typestr, std::string_view format, ValuesView values = {},
                          SourceLoc loc = SourceLoc::current()) = 0;
  virtual void Debugf(std::string_view format, ValuesView values = {},
                      SourceLoc loc = SourceLoc::current()) = 0;
  virtual void Err(ValuesView values = {}, SourceLoc loc = SourceLoc::current()) = 0;
  virtual void ErrTypef(std::string_view typestr, std::string_view format, ValuesView values = {},
                        SourceLoc loc = SourceLoc::current()) = 0;
  virtual void Errf(std::string_view format, ValuesView values = {},
                    SourceLoc loc = SourceLoc::current()) = 0;
  virtual void Info(ValuesView values = {}, SourceLoc loc = SourceLoc::current()) = 0;
  virtual void InfoTypef(std::string_view typestr, std::string_view format, ValuesView values = {},
                         SourceLoc loc = SourceLoc::current()) = 0;
  virtual void Infof(std::string_view format, ValuesView values = {},
                     SourceLoc loc = SourceLoc::current()) = 0;
  virtual void Warn(ValuesView values = {}, SourceLoc loc = SourceLoc::current()) = 0;
  virtual void WarnTypef(std::string_view typestr, std::string_view format, ValuesView values = {},
                         SourceLoc loc = SourceLoc::current()) = 0;
  virtual void Warnf(std::string_view format, ValuesView values = {},
                     SourceLoc loc = SourceLoc::current()) = 0;
};

// Levels of log records: what the ILogger operations log at.
enum LogLevelValue : int64_t { kLevelDebug = 2, kLevelInfo = 4, kLevelWarn = 5, kLevelError = 6 };

// The message of a log call: the values printed without a format when the format is empty, else
// the format applied to the values, else the format itself.
std::string LogMessage(std::string_view format, ValuesView values);
// Appends that message to `out`.
void AppendLogMessage(std::string& out, std::string_view format, ValuesView values);

// Implements the twelve logging operations of ILogger (with the same default arguments) on top of
// one: Log, which receives the
// level, the record type (empty for untyped records), the message and the caller's position.
class FormattingLogger : public ILogger {
 public:
  virtual void Log(int64_t level, std::string_view typestr, std::string message,
                   const SourceLoc& loc) = 0;
  // What each of the twelve operations calls: by default Log with LogMessage(format, values); a
  // logger that builds the message in a buffer of its own overrides it.
  virtual void LogValues(int64_t level, std::string_view typestr, std::string_view format,
                         ValuesView values, const SourceLoc& loc);

  void Debug(ValuesView values = {}, SourceLoc loc = SourceLoc::current()) override;
  void DebugTypef(std::string_view typestr, std::string_view format, ValuesView values = {},
                  SourceLoc loc = SourceLoc::current()) override;
  void Debugf(std::string_view format, ValuesView values = {},
              SourceLoc loc = SourceLoc::current()) override;
  void Err(ValuesView values = {}, SourceLoc loc = SourceLoc::current()) override;
  void ErrTypef(std::string_view typestr, std::string_view format, ValuesView values = {},
                SourceLoc loc = SourceLoc::current()) override;
  void Errf(std::string_view format, ValuesView values = {},
            SourceLoc loc = SourceLoc::current()) override;
  void Info(ValuesView values = {}, SourceLoc loc = SourceLoc::current()) override;
  void InfoTypef(std::string_view typestr, std::string_view format, ValuesView values = {},
                 SourceLoc loc = SourceLoc::current()) override;
  void Infof(std::string_view format, ValuesView values = {},
             SourceLoc loc = SourceLoc::current()) override;
  void Warn(ValuesView values = {}, SourceLoc loc = SourceLoc::current()) override;
  void WarnTypef(std::string_view typestr, std::string_view format, ValuesView values = {},
                 SourceLoc loc = SourceLoc::current()) override;
  void Warnf(std::string_view format, ValuesView values = {},
             SourceLoc loc = SourceLoc::current()) override;
};

// A process-wide place holding one logger (or none); safe to read and replace from any thread.
class LoggerSlot {
 public:
  explicit LoggerSlot(std::shared_ptr<ILogger> logger) : logger_(std::move(logger)) {}
  std::shared_ptr<ILogger> Load() const;
  void Store(std::shared_ptr<ILogger> logger);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<ILogger> logger_;  // guarded by mu_
};

// The library's logger; holds a DefaultLogger until the application logger replaces it.
LoggerSlot& Logger();
// Where the support library reports its own failures; starts as a copy of Logger().
LoggerSlot& LibLogger();

// "[file:line]" of `loc`, the file reduced to its last "/"-separated element and the line shown
// with at least four digits.
std::string getSrc(const SourceLoc& loc);

}  // namespace utils

#endif  // UTILS_LOG_LOGGER_H_
