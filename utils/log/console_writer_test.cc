/*
 * Sends levels 0 to 7 through a console writer and compares the captured standard output with the
 * expected text.
 */
#include "utils/log/console_writer.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(LoggerConsoleWriterTest, FiltersAndFormatsOneLinePerRecord) {
  auto writer = NewLoggerConsoleWriter();
  EXPECT_EQ(writer->format, "[%d %t] [%L] %M (%s)\r\n");
  writer->SetMsgFormat("%L %M|");
  writer->logLvl = 4;
  writer->logLvlOp = 3;  // at or below INFO
  testing::internal::CaptureStdout();
  for (int level = 0; level < 8; ++level) {
    auto record = std::make_shared<LogRecord>();
    record->Level = level;
    record->Msg = std::to_string(level);
    writer->LogWrite(record);
  }
  writer->Close();
  // Levels 5 to 7 are filtered out; the format has no line end, so "|" parts the records.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LV0 0|LV1 1|DEBG 2|TRAC 3|INFO 4|");
}

}  // namespace
}  // namespace utils
