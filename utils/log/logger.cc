#include "utils/log/logger.h"

#include "utils/log/default_logger.h"

namespace utils {

std::shared_ptr<ILogger> LoggerSlot::Load() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logger_;
}

void LoggerSlot::Store(std::shared_ptr<ILogger> logger) {
  std::lock_guard<std::mutex> lock(mu_);
  logger_ = std::move(logger);
}

LoggerSlot& Logger() {
  static LoggerSlot slot(std::make_shared<DefaultLogger>());
  return slot;
}

LoggerSlot& LibLogger() {
  static LoggerSlot slot(Logger().Load());
  return slot;
}

std::string getSrc(const SourceLoc& loc) {
  if (loc.line() == 0) return "";  // position unknown
  std::string_view file = loc.file_name();
  std::string_view name = ".";
  if (!file.empty()) {
    while (!file.empty() && file.back() == '/') file.remove_suffix(1);
    size_t cut = file.rfind('/');
    name = file.empty() ? "/" : cut == std::string_view::npos ? file : file.substr(cut + 1);
  }
  return Sprintf("[%s:%.4d]", name, loc.line());
}

}  // namespace utils
