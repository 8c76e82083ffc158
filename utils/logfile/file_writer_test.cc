#include "utils/logfile/file_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/run_program.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to ten seconds for `done`.
template <typename Condition>
bool WaitFor(Condition done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::shared_ptr<LogRecord> Record(int level, std::string msg, std::string type = "", int day = 11) {
  auto r = std::make_shared<LogRecord>();
  r->Level = level;
  r->Msg = std::move(msg);
  r->Typestr = std::move(type);
  r->Created = Time::FromCivil(2022, 1, day, 14, 3, 5, 0, Location::Local());
  return r;
}

// Each test runs in a fresh working folder.
class FileWriterTest : public testing::Test {
 protected:
  testsupport::ScopedWorkDir work_;
};

TEST(ConfigFileFormatTest, SplitsTheExtensionOfTheLastElement) {
  struct Case {
    const char* name;
    const char* fmt;
    const char* ext;
  };
  const Case cases[] = {
      {"logs/app%D.log", "logs/app%D", ".log"},
      {"a.d/file", "a.d/file", ""},
      {"noext", "noext", ""},
      {"a\\b.c", "a\\b", ".c"},
      {".log", "", ".log"},
      {"x/y.tar.gz", "x/y.tar", ".gz"},
  };
  for (const Case& c : cases) {
    LoggerTypeFileWriter writer;
    writer.ConfigFileFormat(c.name);
    EXPECT_EQ(writer.filenamefmt, c.fmt) << c.name;
    EXPECT_EQ(writer.fileext, c.ext) << c.name;
  }
}

TEST_F(FileWriterTest, FilesByTypeAndDateWithTheLevelFilter) {
  auto writer = NewLoggerTypeFileWriter("logs/app%D.log");
  writer->format = "%L %M\n";
  writer->logLvl = 4;
  writer->logLvlOp = 3;  // at or below INFO
  for (int level = 0; level < 8; ++level) writer->LogWrite(Record(level, "untyped"));
  writer->LogWrite(Record(4, "gps record", "gps"));
  writer->LogWrite(Record(4, "next day", "", 12));
  writer->Close();
  EXPECT_EQ(Read("logs/app2022-01-11.log"),
            "LV0 untyped\nLV1 untyped\nDEBG untyped\nTRAC untyped\nINFO untyped\n");
  EXPECT_EQ(Read("logs/app2022-01-11-gps.log"), "INFO gps record\n");
  EXPECT_EQ(Read("logs/app2022-01-12.log"), "INFO next day\n");
#ifndef _WIN32  // Windows files have no permission bits for others
  EXPECT_EQ(fs::status("logs/app2022-01-12.log").permissions() & fs::perms::others_all,
            fs::perms::none);
#endif
}

TEST_F(FileWriterTest, SizeLimitClosesAndTheNextRecordRotates) {
  auto writer = NewLoggerTypeFileWriter("app.log");
  writer->format = "%M";
  writer->max_file_size = 1000;
  for (int i = 0; i < 5; ++i) writer->LogWrite(Record(6, std::string(300, 'a' + i)));
  writer->Close();
  EXPECT_EQ(Read("app.log.1"), std::string(300, 'a') + std::string(300, 'b') +
                                   std::string(300, 'c') + std::string(300, 'd'));
  EXPECT_EQ(Read("app.log"), std::string(300, 'e'));
  EXPECT_FALSE(fs::exists("app.log.2"));
}

TEST_F(FileWriterTest, UnbufferedRecordsAppearAtOnceBufferedOnesByClose) {
  auto direct = NewLoggerTypeFileWriter("direct.log");
  direct->format = "%M\n";
  auto buffered = NewLoggerTypeFileWriter("buffered.log");
  buffered->format = "%M\n";
  buffered->cache_size = 65536;
  for (int i = 0; i < 3; ++i) {
    direct->LogWrite(Record(6, "line"));
    buffered->LogWrite(Record(6, "line"));
  }
  EXPECT_TRUE(WaitFor([] { return Read("direct.log") == "line\nline\nline\n"; }));
  buffered->Close();
  EXPECT_EQ(Read("buffered.log"), "line\nline\nline\n");
  direct->Close();
}

TEST_F(FileWriterTest, RotationFromNoCopiesAndFromAFullSet) {
  std::ofstream("solo.log") << "current";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CheckRotateFile("solo.log"));
  EXPECT_EQ(Read("solo.log.1"), "current");
  EXPECT_FALSE(fs::exists("solo.log"));
  EXPECT_FALSE(fs::exists("solo.log.2"));

  std::ofstream("full.log") << "current";
  for (int n = 1; n <= 100; ++n) std::ofstream("full.log." + std::to_string(n)) << n;
  EXPECT_FALSE(CheckRotateFile("full.log"));
  EXPECT_EQ(Read("full.log.1"), "current");
  EXPECT_EQ(Read("full.log.2"), "1");
  EXPECT_EQ(Read("full.log.100"), "99");
  EXPECT_FALSE(fs::exists("full.log.101"));
  EXPECT_FALSE(CheckRotateFile("missing.log"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FileWriterTest, FailedMovesAreSummarisedAndAnUnopenableFileReported) {
  std::ofstream("busy.log") << "current";
  // A folder in the way of the last move: .99 cannot replace it.
  fs::create_directories("busy.log.100/blocker");
  std::ofstream("busy.log.99") << "99";
  std::ofstream("busy.log.1") << "1";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CheckRotateFile("busy.log"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("]CheckRotateFile, errcnt:1, last err:rename busy.log.99 busy.log.100"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.substr(err.size() - 2), "\r\n");
  EXPECT_EQ(Read("busy.log.1"), "current");
  EXPECT_EQ(Read("busy.log.2"), "1");

  fs::create_directories("blocked");
  std::ofstream("blocked/file") << "x";
  auto writer = NewLoggerTypeFileWriter("blocked/file/app.log");
  writer->format = "%M\n";
  testing::internal::CaptureStderr();
  writer->LogWrite(Record(6, "lost"));
  writer->Close();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("FileLogWriter(\"blocked/file/app\"): ", 0), 0u) << err;
}

TEST_F(FileWriterTest, ANameThatExpandsToNothingOpensNoFile) {
  auto writer = NewLoggerTypeFileWriter(".log");
  testing::internal::CaptureStderr();
  writer->LogWrite(Record(6, "nowhere"));
  writer->Close();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "FileLogWriter(\"\"): the file name \".log\" gives an empty name; the record is not "
            "written\n");
  EXPECT_TRUE(fs::is_empty("."));
}

}  // namespace
}  // namespace utils
