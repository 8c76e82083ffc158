#include "proj/log_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "testsupport/run_program.h"

namespace proj {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh working folder with a logger that has no writers yet.
class LoadConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    utils::Error err;
    std::tie(logger_, err) = utils::NewSafeLogger(0);
    ASSERT_FALSE(err);
  }
  void TearDown() override { logger_->Close(); }
  // Loads `xml` from log.xml; returns what was printed on standard error.
  std::string Load(const std::string& xml, utils::Error* err = nullptr) {
    std::ofstream("log.xml") << xml;
    testing::internal::CaptureStderr();
    utils::Error loaded = SafeLoggerLoadXmlConfiguration(logger_, "log.xml");
    if (err != nullptr) *err = loaded;
    return testing::internal::GetCapturedStderr();
  }
  std::vector<utils::ILogWriter*> Writers() {
    std::vector<utils::ILogWriter*> writers;
    for (const utils::Any& w : logger_->listener->Take().values) {
      writers.push_back(w.Get<utils::ILogWriter>());
    }
    return writers;
  }
  testsupport::ScopedWorkDir work_;
  std::shared_ptr<utils::SafeLogger> logger_;
};

TEST(StrToNumSuffixTest, SuffixesAndNonNumbers) {
  const std::pair<const char*, int64_t> cases[] = {
      {"512", 512},       {"4K", 4096}, {"4k", 4096}, {"10M", 10485760},
      {"1G", 1073741824}, {"10MB", 0},  {"K", 0},     {"7", 7},
      {"-2K", -2048},     {"", 0},      {"+3", 3},    {"1x", 0},
  };
  for (auto [text, want] : cases) EXPECT_EQ(strToNumSuffix(text, 1024).value, want) << text;
  EXPECT_TRUE(strToNumSuffix("10MB", 1024).err);
  EXPECT_FALSE(strToNumSuffix("10M", 1024).err);
}

TEST_F(LoadConfigTest, FileThatCannotBeOpenedReadOrParsed) {
  utils::Error err = SafeLoggerLoadXmlConfiguration(logger_, "missing.xml");
  EXPECT_EQ(err.Text(),
            "LoadConfiguration: Error: Could not open \"missing.xml\" for reading: open "
            "missing.xml: No such file or directory\n");
  fs::create_directories("folder.xml");
  err = SafeLoggerLoadXmlConfiguration(logger_, "folder.xml");
  // A folder: POSIX systems open it and refuse to read it, Windows refuses to open it.
  const std::string text = err.Text();
  EXPECT_TRUE(text.starts_with("LoadConfiguration: Error: Could not read \"folder.xml\": read "
                               "folder.xml: ") ||
              text.starts_with("LoadConfiguration: Error: Could not open \"folder.xml\" for "
                               "reading: open folder.xml: "))
      << text;
  std::string printed = Load("<logging><filter>", &err);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(err.Text().rfind("LoadConfiguration: Error: Could not parse XML configuration in "
                             "\"log.xml\": ",
                             0),
            0u)
      << err.Text();
  EXPECT_TRUE(Writers().empty());
}

TEST_F(LoadConfigTest, FiltersBecomeWritersInDocumentOrder) {
  utils::Error err;
  std::string printed = Load(R"(<anything>
  <filter enabled="true"><tag>a</tag><type>console</type><level>TRACE</level>
    <levelmatch>EQ</levelmatch><property name="format">  %M
  </property></filter>
  <filter enabled="false"><type>console</type><level>INFO</level></filter>
  <filter enabled="FALSE"><type>console</type><level>ERROR</level><levelmatch>LT</levelmatch>
  </filter>
  <filter enabled="0"><type>console</type><level> INFO</level><levelmatch>GE</levelmatch>
    <property name="colour">red</property></filter>
  <filter><type>file</type><level>WARNING</level>
    <property name="filename"> logs/app%D.log </property>
    <property name="maxsize">10M</property><property name="cachesize">64K</property>
    <property name="rotate">daily</property></filter>
  <filter><type>file</type><level>INFO</level></filter>
  <filter><type>socket</type><level>INFO</level></filter>
  <filter><level>INFO</level></filter>
</anything>)",
                             &err);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(printed,
            "LoadConfiguration: Error: Required child <level> for filter has unknown value in "
            "log.xml:  INFO\n"
            "LoadConfiguration: Warning: Unknown property \"colour\" for console filter in "
            "log.xml\n"
            "LoadConfiguration: Warning: Unknown property \"rotate\" for file filter in log.xml\n"
            "LoadConfiguration: Error: Required property \"filename\" for file filter missing in "
            "log.xml\n"
            "LoadConfiguration: Error: Could not load XML configuration in log.xml: unknown filter "
            "type \"socket\"\n"
            "LoadConfiguration: Error: Could not load XML configuration in log.xml: unknown filter "
            "type \"\"\n");
  std::vector<utils::ILogWriter*> writers = Writers();
  ASSERT_EQ(writers.size(), 4u);
  auto* trace = dynamic_cast<utils::LoggerConsoleWriter*>(writers[0]);
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->format, "%M\r\n");
  EXPECT_EQ(trace->logLvl, 3);
  EXPECT_EQ(trace->logLvlOp, 1);
  auto* capitals = dynamic_cast<utils::LoggerConsoleWriter*>(writers[1]);
  ASSERT_NE(capitals, nullptr);
  EXPECT_EQ(capitals->logLvl, 6);
  EXPECT_EQ(capitals->logLvlOp, 3);
  auto* unknown_level = dynamic_cast<utils::LoggerConsoleWriter*>(writers[2]);
  ASSERT_NE(unknown_level, nullptr);
  EXPECT_EQ(unknown_level->logLvl, 4);
  EXPECT_EQ(unknown_level->logLvlOp, 2);
  EXPECT_EQ(unknown_level->format, "[%d %t] [%L] %M (%s)\r\n");
  auto* file = dynamic_cast<utils::LoggerTypeFileWriter*>(writers[3]);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filenamefmt, "logs/app%D");
  EXPECT_EQ(file->fileext, ".log");
  EXPECT_EQ(file->max_file_size, 10485760);
  EXPECT_EQ(file->cache_size, 65536);
  EXPECT_EQ(file->logLvl, 5);
  EXPECT_EQ(file->logLvlOp, 2);
  EXPECT_EQ(file->format, "[%d %t] [%L] %M (%s)\r\n");
}

TEST_F(LoadConfigTest, TwoConsoleFiltersPrintEveryRecordTwice) {
  Load(R"(<logging>
  <filter><type>console</type><level>FINEST</level><property name="format">%M</property></filter>
  <filter><type>console</type><level>FINEST</level><property name="format">%M</property></filter>
</logging>)");
  testing::internal::CaptureStdout();
  logger_->Err({"twice"});
  logger_->Close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "twice\r\ntwice\r\n");
}

TEST_F(LoadConfigTest, DocumentWithoutFiltersGivesNoWriters) {
  utils::Error err;
  EXPECT_EQ(Load("<config><other/></config>", &err), "");
  EXPECT_FALSE(err);
  EXPECT_TRUE(Writers().empty());
}

}  // namespace
}  // namespace proj
