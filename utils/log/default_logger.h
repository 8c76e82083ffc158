#ifndef UTILS_LOG_DEFAULT_LOGGER_H_
#define UTILS_LOG_DEFAULT_LOGGER_H_

#include <string>
#include <string_view>

#include "utils/log/logger.h"

namespace utils {

// Writes `text` as one standard-logger line on standard error: "YYYY/MM/DD HH:MM:SS " in local
// time, the text, and a line end unless the text ends with one.
void StdLog(std::string_view text);

// The logger in use before the application logger exists: every call writes one standard-logger
// line at once, "[file:line][tag]message", with the tag err, warn, info or debug (and the record
// type after it in brackets for the ...Typef forms). Close does nothing.
class DefaultLogger : public ILogger {
 public:
  void Close() override {}
  void Debug(const Values& values, SourceLoc loc) override;
  void DebugTypef(std::string_view typestr, std::string_view format, const Values& values,
                  SourceLoc loc) override;
  void Debugf(std::string_view format, const Values& values, SourceLoc loc) override;
  void Err(const Values& values, SourceLoc loc) override;
  void ErrTypef(std::string_view typestr, std::string_view format, const Values& values,
                SourceLoc loc) override;
  void Errf(std::string_view format, const Values& values, SourceLoc loc) override;
  void Info(const Values& values, SourceLoc loc) override;
  void InfoTypef(std::string_view typestr, std::string_view format, const Values& values,
                 SourceLoc loc) override;
  void Infof(std::string_view format, const Values& values, SourceLoc loc) override;
  void Warn(const Values& values, SourceLoc loc) override;
  void WarnTypef(std::string_view typestr, std::string_view format, const Values& values,
                 SourceLoc loc) override;
  void Warnf(std::string_view format, const Values& values, SourceLoc loc) override;
};

}  // namespace utils

#endif  // UTILS_LOG_DEFAULT_LOGGER_H_
