/*
 * Formats each record that passes the level filter and flushes it to standard output at once, so
 * no text waits in the buffer.
 */
#include "utils/log/console_writer.h"

#include <cstdio>

namespace utils {

void LoggerConsoleWriter::LogWrite(const std::shared_ptr<const LogRecord>& record) {
  if (!LogOpAccepts(logLvlOp, logLvl, record->Level)) return;
  std::string line = FormatLogRecord(format, record.get());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::shared_ptr<LoggerConsoleWriter> NewLoggerConsoleWriter() {
  return std::make_shared<LoggerConsoleWriter>();
}

}  // namespace utils
