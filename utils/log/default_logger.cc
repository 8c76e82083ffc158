#include "utils/log/default_logger.h"

#include <chrono>
#include <cstdio>

#include "platform/platform.h"

namespace utils {
namespace {

void Write(std::string_view tag, std::string_view typestr, const std::string& message,
           const SourceLoc& loc) {
  std::string type = typestr.empty() ? "" : Sprint("[", typestr, "]");
  StdLog(Sprint(getSrc(loc), "[", tag, "]", type, message));
}

std::string Formatted(std::string_view format, const Values& values) {
  return values.empty() ? std::string(format) : SprintfValues(format, values);
}

}  // namespace

void StdLog(std::string_view text) {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  platform::LocalTimeParts t = platform::LocalTime(seconds);
  std::string line = Sprintf("%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour,
                             t.minute, t.second);
  line.append(text);
  if (line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void DefaultLogger::Debug(const Values& values, SourceLoc loc) {
  Write("debug", "", SprintValues(values), loc);
}
void DefaultLogger::DebugTypef(std::string_view typestr, std::string_view format,
                               const Values& values, SourceLoc loc) {
  Write("debug", typestr, Formatted(format, values), loc);
}
void DefaultLogger::Debugf(std::string_view format, const Values& values, SourceLoc loc) {
  Write("debug", "", Formatted(format, values), loc);
}
void DefaultLogger::Err(const Values& values, SourceLoc loc) {
  Write("err", "", SprintValues(values), loc);
}
void DefaultLogger::ErrTypef(std::string_view typestr, std::string_view format,
                             const Values& values, SourceLoc loc) {
  Write("err", typestr, Formatted(format, values), loc);
}
void DefaultLogger::Errf(std::string_view format, const Values& values, SourceLoc loc) {
  Write("err", "", Formatted(format, values), loc);
}
void DefaultLogger::Info(const Values& values, SourceLoc loc) {
  Write("info", "", SprintValues(values), loc);
}
void DefaultLogger::InfoTypef(std::string_view typestr, std::string_view format,
                              const Values& values, SourceLoc loc) {
  Write("info", typestr, Formatted(format, values), loc);
}
void DefaultLogger::Infof(std::string_view format, const Values& values, SourceLoc loc) {
  Write("info", "", Formatted(format, values), loc);
}
void DefaultLogger::Warn(const Values& values, SourceLoc loc) {
  Write("warn", "", SprintValues(values), loc);
}
void DefaultLogger::WarnTypef(std::string_view typestr, std::string_view format,
                              const Values& values, SourceLoc loc) {
  Write("warn", typestr, Formatted(format, values), loc);
}
void DefaultLogger::Warnf(std::string_view format, const Values& values, SourceLoc loc) {
  Write("warn", "", Formatted(format, values), loc);
}

}  // namespace utils
