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
class DefaultLogger : public FormattingLogger {
 public:
  void Close() override {}
  void Log(int64_t level, std::string_view typestr, std::string message,
           const SourceLoc& loc) override;
};

}  // namespace utils

#endif  // UTILS_LOG_DEFAULT_LOGGER_H_
