/*
 * Checks how log.xml becomes the writers of a logger: number suffixes, file and XML errors, the
 * mapping of filters to writers, the filter limit, and the restrictions on a log.xml found in the
 * working folder. The fixtures put a small log.xml into the test's own folder, load it into
 * logger_ and compare the exact text printed on standard error. Tests then inspect the writers the
 * logger holds, or log a record and read what came out. The logger has a worker thread, so a test
 * closes it before it reads any output. UntrustedConfigTest adds a folder beside the working
 * folder, whose contents show whether a writer got out.
 */
#include "proj/log_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "testsupport/run_program.h"
#include "utils/core/fs_path.h"

namespace proj {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh working folder with a logger that has no writers yet.
class LoadConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    auto [logger, err] = utils::NewSafeLogger(0);
    ASSERT_FALSE(err);
    logger_ = logger;
  }
  // Also runs after tests that have closed the logger themselves, so Close has to accept a second
  // call.
  void TearDown() override { logger_->Close(); }
  // Loads `xml` from log.xml; returns what was printed on standard error.
  std::string Load(const std::string& xml, utils::Error* err = nullptr) {
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before the loader opens it. Binary mode keeps a newline at one byte on Windows too; the test
    // with a file of exactly 1 MiB depends on that.
    std::ofstream("log.xml", std::ios::binary) << xml;
    testing::internal::CaptureStderr();
    utils::Error loaded = SafeLoggerLoadXmlConfiguration(logger_, "log.xml");
    // A failed load returns its message and prints nothing, so a test that expects a failure has
    // to pass err; the returned text shows only the problems of single filters.
    if (err != nullptr) *err = loaded;
    return testing::internal::GetCapturedStderr();
  }
  // The pointers are borrowed from the logger and serve only while it holds the writers. Reading
  // them takes none away: tests log through the same writers afterwards. The order is that of the
  // filters, but a filter without a writer leaves no gap, so an index counts writers and not
  // filters.
  std::vector<utils::ILogWriter*> Writers() {
    std::vector<utils::ILogWriter*> writers;
    for (const utils::Any& w : logger_->listener->Take().values) {
      writers.push_back(w.Get<utils::ILogWriter>());
    }
    return writers;
  }
  // Constructed before SetUp runs, so SetUp can already ask for the current path. Members are
  // destroyed in reverse order, so the logger goes before the folder that holds its files.
  testsupport::ScopedWorkDir work_;
  std::shared_ptr<utils::SafeLogger> logger_;
};

TEST(StrToNumSuffixTest, SuffixesAndNonNumbers) {
  // With unit 1024, 8589934591G is (2^33 - 1) * 2^30 = 2^63 - 2^30 and fits; one G more is 2^63,
  // one past INT64_MAX. The negative side reaches one further: -2^33 * 2^30 is exactly INT64_MIN.
  const std::pair<const char*, int64_t> cases[] = {
      {"512", 512},
      {"4K", 4096},
      {"4k", 4096},
      {"10M", 10485760},
      {"1G", 1073741824},
      {"10MB", 0},
      {"K", 0},
      {"7", 7},
      {"-2K", -2048},
      {"", 0},
      {"+3", 3},
      {"1x", 0},
      // The largest values that fit, and the first that do not: never a wrapped number.
      {"8589934591G", 9223372035781033984},
      {"8589934592G", 0},
      {"-8589934592G", INT64_MIN},
      {"-8589934593G", 0},
      {"9999999999999G", 0},
      {"9223372036854775807K", 0},
      {"9223372036854775807", INT64_MAX},
      {"99999999999999999999", 0},
  };
  for (auto [text, want] : cases) EXPECT_EQ(strToNumSuffix(text, 1024).value, want) << text;
  // A failure also gives the value 0, so the table cannot tell it from a real zero; only the error
  // does. 10MB fails as text because B is no suffix, while 9999999999999G is a proper number whose
  // product leaves 64 bits. The last check uses unit 2^22, for which G means 2^66, so even 1G must
  // fail.
  EXPECT_EQ(strToNumSuffix("10MB", 1024).err.Kind(), utils::ErrorKind::kSyntax);
  EXPECT_EQ(strToNumSuffix("9999999999999G", 1024).err.Kind(), utils::ErrorKind::kRange);
  EXPECT_FALSE(strToNumSuffix("10M", 1024).err);
  // A unit whose cube does not fit.
  EXPECT_TRUE(strToNumSuffix("1G", int64_t{1} << 22).err);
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
  // Neither element is closed, so the parser has to fail. Only the start of the message is
  // compared, as the rest is the parser's own wording; rfind with position 0 matches at the very
  // beginning or not at all.
  std::string printed = Load("<logging><filter>", &err);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(err.Text().rfind("LoadConfiguration: Error: Could not parse XML configuration in "
                             "\"log.xml\": ",
                             0),
            0u)
      << err.Text();
  // None of the three failed loads may leave a writer behind.
  EXPECT_TRUE(Writers().empty());
}

TEST_F(LoadConfigTest, OnlyAWellFormedRegularFileOfAtMostOneMebibyteLoads) {
  const std::string open_error =
      "LoadConfiguration: Error: Could not open \"log.xml\" for reading: open log.xml: ";
  const std::string parse_error =
      "LoadConfiguration: Error: Could not parse XML configuration in \"log.xml\": ";
  const std::string filter = "<filter><type>console</type><level>INFO</level></filter>";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;  // the start of the error
  };
  // The inner lambda holds its own copy of the text, because it runs long after the call that made
  // it has returned.
  auto text = [](std::string xml) { return [xml] { std::ofstream("log.xml") << xml; }; };
  // Four bytes short of 1 MiB: 3 for the opening tag, then the filter, then 2^20 - 7 less the
  // filter's size in spaces. The five bytes added in the table make it 2^20 + 1, so the document
  // is well-formed and only its size can be the reason to refuse it.
  const std::string padded = "<a>" + filter + std::string((1 << 20) - 7 - filter.size(), ' ');
  // Some cases hold a valid console filter before the error, so a loader that added writers while
  // still parsing would be caught. Offsets count bytes from 0: the tags before &console; take 3 +
  // 8 + 6 = 17. An entity declared in the document type stays undefined. An ampersand inside a
  // comment is allowed, so the stray one after it must be what fails. Opened plainly for reading,
  // a FIFO without a writer would block and the device would never end, so both must be turned
  // down before any read.
  std::vector<Case> cases = {
      {"folder", [] { fs::create_directory("log.xml"); }, open_error},
      {"one byte over the bound", text(padded + " </a>"),
       "LoadConfiguration: Error: Could not read \"log.xml\": log.xml larger than 1 MiB\n"},
      {"two document elements", text("<a>" + filter + "</a><b/>"),
       parse_error + "more than one document element\n"},
      {"text after the document element", text("<a>" + filter + "</a>x"),
       parse_error + "text outside the document element at offset "},
      {"undefined entity", text("<a><filter><type>&console;</type></filter></a>"),
       parse_error + "undefined entity or stray '&' at offset 17\n"},
      {"entity defined in the document type",
       text("<!DOCTYPE a [<!ENTITY c \"console\">]><a><filter><type>&c;</type></filter></a>"),
       parse_error + "undefined entity or stray '&' at offset "},
      {"stray ampersand", text("<a>" + filter + "<!-- & -->&</a>"),
       parse_error + "undefined entity or stray '&' at offset "},
      {"empty", text(""), parse_error + "no document element\n"},
#ifndef _WIN32
      {"FIFO without a writer",
       [] { ASSERT_EQ(testsupport::RunProgram("mkfifo", {"log.xml"}).status, 0); }, open_error},
      {"link to a device", [] { fs::create_symlink("/dev/zero", "log.xml"); }, open_error},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left a folder, a FIFO or a link here. Without the removal, the next
    // text case would write through the link or wait on the FIFO. remove_all deletes a link itself
    // and not its target.
    fs::remove_all("log.xml");
    c.make();
    testing::internal::CaptureStderr();
    utils::Error err = SafeLoggerLoadXmlConfiguration(logger_, "log.xml");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(err.Text().substr(0, c.error.size()), c.error);
#ifndef _WIN32
    // On POSIX systems the folder, the FIFO and the device must give the same full message; on
    // Windows the reason for the folder is left open.
    if (c.error == open_error) {
      EXPECT_EQ(err.Text(), open_error + "not a regular file\n");
    }
#endif
    EXPECT_TRUE(Writers().empty());
  }
  // At the bound, with references, comments and a declaration: loads.
  fs::remove_all("log.xml");
  std::string at_bound = "<?xml version=\"1.0\"?><!-- a & b -->\n<a>" + filter;
  // The 5 subtracted are the closing tag and the newline after it, which bring the file to exactly
  // 2^20 bytes, the largest size that loads.
  at_bound += std::string((1 << 20) - at_bound.size() - 5, ' ') + "</a>\n";
  ASSERT_EQ(at_bound.size(), size_t{1} << 20);
  utils::Error err;
  EXPECT_EQ(Load(at_bound, &err), "");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(Writers().size(), 1u);
}

TEST_F(LoadConfigTest, WhiteSpaceTextAndCharacterReferencesStayAsWritten) {
  utils::Error err;
  Load(
      "<a><filter><type>console</type><level>INFO</level>"
      "<property name=\"format\">\t</property></filter>"
      "<filter><type>console</type><level>INFO</level>"
      "<property name=\"format\">&lt;&#9;&#x41;&amp;<![CDATA[&x;]]></property></filter></a>",
      &err);
  EXPECT_FALSE(err) << err.Text();
  std::vector<utils::ILogWriter*> writers = Writers();
  ASSERT_EQ(writers.size(), 2u);
  // The writer adds the line end to its format. A lone tab survives as a format, although spaces
  // and newlines around a format are dropped, as the next test shows with %M.
  EXPECT_EQ(dynamic_cast<utils::LoggerConsoleWriter*>(writers[0])->format, "\t\r\n");
  // The references give <, a tab, A and &. Inside CDATA nothing is replaced, so &x; stays as text
  // and is no undefined entity.
  EXPECT_EQ(dynamic_cast<utils::LoggerConsoleWriter*>(writers[1])->format, "<\tA&&x;\r\n");
}

TEST_F(LoadConfigTest, FiltersBecomeWritersInDocumentOrder) {
  utils::Error err;
  // Eight filters, of which four get a writer. Only the exact text "false" switches one off, so
  // FALSE and 0 still load. The file filter without a filename, the unknown type and the absent
  // type are skipped.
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
  // Messages follow document order. The level " INFO" keeps its leading space and so matches no
  // known name.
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
  // Levels are numbered in the order of their names, from FINEST as 0, so TRACE is 3, INFO 4,
  // WARNING 5 and ERROR 6. The operator is 1 for EQ, 3 for LT and 2 for anything else.
  EXPECT_EQ(trace->logLvl, 3);
  EXPECT_EQ(trace->logLvlOp, 1);
  auto* capitals = dynamic_cast<utils::LoggerConsoleWriter*>(writers[1]);
  ASSERT_NE(capitals, nullptr);
  EXPECT_EQ(capitals->logLvl, 6);
  EXPECT_EQ(capitals->logLvlOp, 3);
  // A filter with an unknown level is kept and falls back to INFO. GE is no known operator and
  // becomes 2, and without a format property the default format applies.
  auto* unknown_level = dynamic_cast<utils::LoggerConsoleWriter*>(writers[2]);
  ASSERT_NE(unknown_level, nullptr);
  EXPECT_EQ(unknown_level->logLvl, 4);
  EXPECT_EQ(unknown_level->logLvlOp, 2);
  EXPECT_EQ(unknown_level->format, "[%d %t] [%L] %M (%s)\r\n");
  auto* file = dynamic_cast<utils::LoggerTypeFileWriter*>(writers[3]);
  ASSERT_NE(file, nullptr);
  // The name is trimmed and then split at its extension, with %D left unexpanded until a record
  // supplies the day.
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
  // Closing lets the worker finish the queued record; without it the captured text could still be
  // empty.
  logger_->Close();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "twice\r\ntwice\r\n");
}

TEST_F(LoadConfigTest, DocumentWithoutFiltersGivesNoWriters) {
  utils::Error err;
  EXPECT_EQ(Load("<config><other/></config>", &err), "");
  EXPECT_FALSE(err);
  EXPECT_TRUE(Writers().empty());
}

// A log.xml from the working folder may write only inside it; one beside the program anywhere.
class UntrustedConfigTest : public LoadConfigTest {
 protected:
  // The paths are made canonical because the working folder may itself be reached through a link.
  // For a working folder named w, the outside folder is its sibling w_outside, so a single ".." is
  // enough to reach it.
  void SetUp() override {
    LoadConfigTest::SetUp();
    root_ = utils::PathText(fs::weakly_canonical(fs::current_path()));
    outside_ = fs::weakly_canonical(fs::current_path()).parent_path() /
               (fs::current_path().filename().string() + "_outside");
    fs::remove_all(outside_);
    fs::create_directories(outside_);
    std::ofstream(outside_ / "victim.txt") << "mine";
  }
  // The logger closes first, so that no log file in the outside folder is still open when the
  // folder is removed.
  void TearDown() override {
    LoadConfigTest::TearDown();
    fs::remove_all(outside_);
  }
  // Loads `xml` as an untrusted log.xml; returns what was printed on standard error.
  std::string LoadUntrusted(const std::string& xml, bool* ignored = nullptr) {
    // Empty text leaves the present log.xml as it is, for tests that set its permissions or owner
    // beforehand. An ignored file is no error, so err must be clear in either case.
    if (!xml.empty()) std::ofstream("log.xml") << xml;
    testing::internal::CaptureStderr();
    bool was_ignored = false;
    utils::Error err =
        SafeLoggerLoadUntrustedXmlConfiguration(logger_, "log.xml", root_, was_ignored);
    EXPECT_FALSE(err) << err.Text();
    if (ignored != nullptr) *ignored = was_ignored;
    return testing::internal::GetCapturedStderr();
  }
  // The format has no verb, so a writer puts down this same text whatever the record says, and a
  // file's content shows at once whether a filter wrote to it.
  static std::string FileFilter(const std::string& tag, const std::string& filename) {
    return "<filter><tag>" + tag + "</tag><type>file</type><level>FINEST</level>" +
           "<property name=\"format\">attacker's text</property>" + "<property name=\"filename\">" +
           filename + "</property></filter>";
  }
  std::string root_;
  fs::path outside_;
};

TEST_F(UntrustedConfigTest, FileNamesOutsideTheWorkingFolderAreRefusedAtLoad) {
  const std::string victim = utils::PathText(outside_ / "victim.txt");
  struct Case {
    std::string tag, filename, reason;
  };
  // In the deep case the first ".." only cancels logs and the second one leaves the folder, so a
  // check of the name's start alone would miss it.
  const Case cases[] = {
      {"absolute", victim, "an absolute path"},
      {"climbing", "../" + outside_.filename().string() + "/victim.txt",
       "it climbs out with \"..\""},
      {"deep", "logs/../../x.log", "it climbs out with \"..\""},
  };
  std::string xml = "<logging>";
  for (const Case& c : cases) xml += FileFilter(c.tag, c.filename);
  // A permitted filter follows the refused ones, to show that skipping a filter does not end the
  // load.
  xml += FileFilter("", "logs/inside%D.log") + "</logging>";
  std::string printed = LoadUntrusted(xml);
  std::string want;
  for (const Case& c : cases) {
    want += "LoadConfiguration: Warning: file filter \"" + c.tag +
            "\" in log.xml may not write outside the working folder: " +
            utils::Sprintf("%q", c.filename) + " is " + c.reason + "; filter skipped\n";
  }
  EXPECT_EQ(printed, want);
  std::vector<utils::ILogWriter*> writers = Writers();
  ASSERT_EQ(writers.size(), 1u);
  auto* inside = dynamic_cast<utils::LoggerTypeFileWriter*>(writers[0]);
  ASSERT_NE(inside, nullptr);
  // The handle of the root folder, relative to which the writer opens its files.
  EXPECT_NE(inside->folder, nullptr);
  logger_->Err({"x"});
  logger_->Close();
  EXPECT_EQ(testsupport::ReadFile(outside_ / "victim.txt"), "mine");
  // One entry means that no log, lock or rotated file was made beside victim.txt, which the check
  // of its content would not reveal.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists("logs"));
}

#ifndef _WIN32
TEST_F(UntrustedConfigTest, LinksAreRefusedWhenTheFileIsOpened) {
  // The names are harmless at load; a folder on the way is a link out of the folder, or the file
  // is. Nothing is written or rotated through a link: a linked folder is refused, and a link at
  // the file's name is only moved aside by the rotation, as any file there would be.
  fs::create_symlink(outside_ / "victim.txt", "app.log");
  fs::create_directory_symlink(outside_, "linked");
  EXPECT_EQ(LoadUntrusted("<logging>" + FileFilter("t", "app.log") +
                          FileFilter("u", "linked/victim.txt") + "</logging>"),
            "");
  testing::internal::CaptureStderr();
  logger_->Err({"x"});
  logger_->Close();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "FileLogWriter(\"linked/victim\"): lock linked/victim.txt: a symbolic link; "
            "refused\n");
  EXPECT_EQ(testsupport::ReadFile(outside_ / "victim.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
  // Rotation renames the link itself, so victim.txt keeps its content and app.log is made anew as
  // an ordinary file.
  EXPECT_TRUE(fs::is_symlink("app.log.1"));
  EXPECT_EQ(testsupport::ReadFile("app.log"), "attacker's text\r\n");
}

TEST_F(UntrustedConfigTest, ControlCharactersOfTheFileAreShownEscaped) {
  // Raw control bytes and one written as a character reference must come out alike, as visible
  // escapes. The first filter has two faults and reports the level before the type; the second
  // reports its unknown property before the missing filename.
  EXPECT_EQ(LoadUntrusted("<logging><filter><type>fi\x1b[31mle</type><level>LO\tUD</level>"
                          "</filter><filter><type>file</type><level>INFO</level>"
                          "<property name=\"c&#7;\">x</property></filter></logging>"),
            "LoadConfiguration: Error: Required child <level> for filter has unknown value in "
            "log.xml: LO\\tUD\n"
            "LoadConfiguration: Error: Could not load XML configuration in log.xml: unknown filter "
            "type \"fi\\x1b[31mle\"\n"
            "LoadConfiguration: Warning: Unknown property \"c\\a\" for file filter in log.xml\n"
            "LoadConfiguration: Error: Required property \"filename\" for file filter missing in "
            "log.xml\n");
}

TEST_F(UntrustedConfigTest, ADayFolderThatLinksOutIsRefusedWhenTheFileIsOpened) {
  // At load the name's folder is made by a verb and cannot be checked; the day's folder is a link
  // out of the working folder.
  EXPECT_EQ(LoadUntrusted("<logging>" + FileFilter("t", "d%D/victim.txt") + "</logging>"), "");
  // Made only after the load, so the check has to take place when the file is opened.
  fs::create_directory_symlink(outside_, "d2022-01-11");
  auto record = std::make_shared<utils::LogRecord>();
  record->Level = 6;
  record->Msg = "x";
  // The record is built by hand because %D takes the day from Created: with this fixed date the
  // folder becomes d2022-01-11, the name of the link. Err would stamp the record with the current
  // day.
  record->Created = utils::Time::FromCivil(2022, 1, 11, 14, 3, 5, 0, utils::Location::Local());
  testing::internal::CaptureStderr();
  logger_->innerPushCache(record);
  logger_->Close();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "FileLogWriter(\"d%D/victim\"): lock d2022-01-11/victim.txt: a symbolic link; "
            "refused\n");
  EXPECT_EQ(testsupport::ReadFile(outside_ / "victim.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
}

#endif

// Counterpart of the refusals above: SafeLoggerLoadXmlConfiguration accepts an absolute file name
// outside the working folder without a warning.
TEST_F(UntrustedConfigTest, TheSameFileTrustedMayWriteAnywhere) {
  const std::string target = utils::PathText(outside_ / "installed.log");
  std::ofstream("log.xml") << "<logging>" + FileFilter("t", target) + "</logging>";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SafeLoggerLoadXmlConfiguration(logger_, "log.xml"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  logger_->Err({"x"});
  logger_->Close();
  EXPECT_EQ(testsupport::ReadFile(target), "attacker's text\r\n");
}

#ifndef _WIN32
TEST_F(UntrustedConfigTest, AFileOtherUsersCouldHaveWrittenIsIgnored) {
  std::ofstream("log.xml") << "<logging>" + FileFilter("t", "in.log") + "</logging>";
  for (fs::perms writable : {fs::perms::others_write, fs::perms::group_write}) {
    // This replaces all permission bits, so the second round tests group write alone and not
    // together with the bit of the first.
    fs::permissions("log.xml", fs::perms::owner_read | fs::perms::owner_write | writable);
    bool ignored = false;
    EXPECT_EQ(LoadUntrusted("", &ignored),
              "LoadConfiguration: Warning: Ignoring log.xml: writable by other users\n");
    EXPECT_TRUE(ignored);
    EXPECT_TRUE(Writers().empty());
  }
}

TEST_F(UntrustedConfigTest, AFileOwnedByAnotherUserIsIgnored) {
  std::ofstream("log.xml") << "<logging>" + FileFilter("t", "in.log") + "</logging>";
  // Takes away write permission for group and others, whatever the umask gave, so that the owner
  // is the only reason left to ignore the file.
  fs::permissions("log.xml", fs::perms::owner_read | fs::perms::owner_write);
  if (testsupport::RunProgram("chown", {"12345", "log.xml"}).status != 0) {
    GTEST_SKIP() << "only root can give the file to another user";
  }
  bool ignored = false;
  EXPECT_EQ(LoadUntrusted("", &ignored),
            "LoadConfiguration: Warning: Ignoring log.xml: owned by another user\n");
  EXPECT_TRUE(ignored);
  EXPECT_TRUE(Writers().empty());
}
#endif

TEST_F(LoadConfigTest, AtMostTheDocumentedNumberOfFiltersIsLoaded) {
  std::string xml = "<logging>";
  // 266 enabled filters against a limit of 256 leave 10 refused. The switched-off filter added
  // after them does not count, or the warning would say 11.
  for (int i = 0; i < kMaxFilters + 10; ++i) {
    xml += "<filter><type>console</type><level>INFO</level></filter>";
  }
  xml += "<filter enabled=\"false\"><type>console</type></filter></logging>";
  EXPECT_EQ(Load(xml),
            "LoadConfiguration: Warning: only the first 256 filters in log.xml are loaded; 10 "
            "refused\n");
  EXPECT_EQ(Writers().size(), static_cast<size_t>(kMaxFilters));
}

}  // namespace
}  // namespace proj
