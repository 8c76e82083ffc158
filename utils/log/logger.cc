/*
 * Brings the logging operations down to one call and holds the process-wide loggers. Each
 * operation fixes a level, passes an empty type or format where it has none, and calls LogValues,
 * which by default builds the message and hands it to the virtual Log. Logger() starts with a
 * DefaultLogger, so logging works before the application stores its own. getSrc turns a caller's
 * position into text for a log line.
 */
#include "utils/log/logger.h"

#include "utils/log/default_logger.h"

namespace utils {

std::string LogMessage(std::string_view format, ValuesView values) {
  std::string message;
  AppendLogMessage(message, format, values);
  return message;
}

void AppendLogMessage(std::string& out, std::string_view format, ValuesView values) {
  if (format.empty()) {
    AppendSprintValues(out, values);
  } else if (values.empty()) {
    // Copied as it stands, so "100%" without values stays "100%" and is not read as a verb.
    out.append(format);
  } else {
    AppendSprintfValues(out, format, values);
  }
}

void FormattingLogger::LogValues(int64_t level, std::string_view typestr, std::string_view format,
                                 ValuesView values, const SourceLoc& loc) {
  Log(level, typestr, LogMessage(format, values), loc);
}

void FormattingLogger::Debug(ValuesView values, SourceLoc loc) {
  // The empty format selects plain printing in AppendLogMessage.
  LogValues(kLevelDebug, "", "", values, loc);
}
void FormattingLogger::DebugTypef(std::string_view typestr, std::string_view format,
                                  ValuesView values, SourceLoc loc) {
  LogValues(kLevelDebug, typestr, format, values, loc);
}
void FormattingLogger::Debugf(std::string_view format, ValuesView values, SourceLoc loc) {
  LogValues(kLevelDebug, "", format, values, loc);
}
void FormattingLogger::Err(ValuesView values, SourceLoc loc) {
  LogValues(kLevelError, "", "", values, loc);
}
void FormattingLogger::ErrTypef(std::string_view typestr, std::string_view format,
                                ValuesView values, SourceLoc loc) {
  LogValues(kLevelError, typestr, format, values, loc);
}
void FormattingLogger::Errf(std::string_view format, ValuesView values, SourceLoc loc) {
  LogValues(kLevelError, "", format, values, loc);
}
void FormattingLogger::Info(ValuesView values, SourceLoc loc) {
  LogValues(kLevelInfo, "", "", values, loc);
}
void FormattingLogger::InfoTypef(std::string_view typestr, std::string_view format,
                                 ValuesView values, SourceLoc loc) {
  LogValues(kLevelInfo, typestr, format, values, loc);
}
void FormattingLogger::Infof(std::string_view format, ValuesView values, SourceLoc loc) {
  LogValues(kLevelInfo, "", format, values, loc);
}
void FormattingLogger::Warn(ValuesView values, SourceLoc loc) {
  LogValues(kLevelWarn, "", "", values, loc);
}
void FormattingLogger::WarnTypef(std::string_view typestr, std::string_view format,
                                 ValuesView values, SourceLoc loc) {
  LogValues(kLevelWarn, typestr, format, values, loc);
}
void FormattingLogger::Warnf(std::string_view format, ValuesView values, SourceLoc loc) {
  LogValues(kLevelWarn, "", format, values, loc);
}

std::shared_ptr<ILogger> LoggerSlot::Load() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The caller gets a reference of its own: the logger stays alive while in use even if Store
  // replaces it.
  return logger_;
}

void LoggerSlot::Store(std::shared_ptr<ILogger> logger) {
  std::lock_guard<std::mutex> lock(mu_);
  logger_ = std::move(logger);
}

LoggerSlot& Logger() {
  // Built on the first call; the language makes this happen once, also with several threads.
  static LoggerSlot slot(std::make_shared<DefaultLogger>());
  return slot;
}

LoggerSlot& LibLogger() {
  // Loaded once, on the first call: a later Store to Logger() does not reach this slot.
  static LoggerSlot slot(Logger().Load());
  return slot;
}

std::string getSrc(const SourceLoc& loc) {
  if (loc.line() == 0) return "";  // position unknown
  std::string_view file = loc.file_name();
  std::string_view name = ".";
  if (!file.empty()) {
    while (!file.empty() && file.back() == '/') file.remove_suffix(1);
    // With the trailing slashes gone, "a/b/" gives "b" and "//" gives "/"; a name empty from the
    // start stays ".".
    size_t cut = file.rfind('/');
    name = file.empty() ? "/" : cut == std::string_view::npos ? file : file.substr(cut + 1);
  }
  return Sprintf("[%s:%.4d]", name, loc.line());
}

}  // namespace utils
