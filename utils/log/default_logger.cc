/*
 * Turns each log call into one line on standard error: Log joins position, tag, type and message,
 * and StdLog adds the local time and the line end.
 */
#include "utils/log/default_logger.h"

#include <chrono>

#include "platform/platform.h"
#include "utils/core/error_output.h"

namespace utils {

void StdLog(std::string_view text) {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  platform::LocalTimeParts t = platform::LocalTime(seconds);
  std::string line =
      Sprintf("%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  line.append(text);
  // The time prefix keeps the line non-empty, so back() is valid even for empty text.
  if (line.back() != '\n') line += '\n';
  WriteStderr({line});
}

void DefaultLogger::Log(int64_t level, std::string_view typestr, std::string message,
                        const SourceLoc& loc) {
  // Thresholds, not exact matches: level 3 gives debug and 7 gives err.
  const char* tag = level >= kLevelError  ? "err"
                    : level >= kLevelWarn ? "warn"
                    : level >= kLevelInfo ? "info"
                                          : "debug";
  std::string type = typestr.empty() ? "" : Sprint("[", typestr, "]");
  StdLog(Sprint(getSrc(loc), "[", tag, "]", type, message));
}

}  // namespace utils
