// LoggerConsoleWriter: prints every record its level filter accepts as one line on standard
// output.
#ifndef UTILS_LOG_CONSOLE_WRITER_H_
#define UTILS_LOG_CONSOLE_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/log/log_record.h"
#include "utils/log/safe_logger.h"

namespace utils {

class LoggerConsoleWriter : public ILogWriter {
 public:
  void LogWrite(const std::shared_ptr<const LogRecord>& record) override;
  void Close() override {}
  void SetMsgFormat(std::string_view format) { this->format = std::string(format); }

  std::string format = "[%d %t] [%L] %M (%s)\r\n";  // line format, line end included
  LogLevel logLvl = 0;
  LogOp logLvlOp = 0;
  int64_t curr_file_size = 0;  // not used by the console
};

std::shared_ptr<LoggerConsoleWriter> NewLoggerConsoleWriter();

}  // namespace utils

#endif  // UTILS_LOG_CONSOLE_WRITER_H_
