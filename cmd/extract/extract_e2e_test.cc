// Runs the built extract program on recordings made by the frame encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "testsupport/rtcm_encoder.h"
#include "testsupport/run_program.h"
#include "utils/core/format.h"
#include "utils/core/fs_path.h"

namespace extract {
namespace {

using testsupport::Bytes;
using testsupport::StationMessage;

const StationMessage kStationA{.x = -3869297.5138, .y = 3436571.3345, .z = 3717369.3757};
const char kLineA[] =
    "xyz:-3869297.5138, 3436571.3345, 3717369.3757, blh:35.872988846, 138.389665471, 1003.8599";
const StationMessage kStationB{.x = -2148744.1484, .y = 4426641.2096, .z = 4044655.8557};
const char kLineB[] =
    "xyz:-2148744.1484, 4426641.2096, 4044655.8557, blh:39.608601006, 115.892486274, 87.3874";
const StationMessage kStationC{.msg = 1006, .x = 4027894.006, .y = 307045.6, .z = 4919474.91};
const char kLineC[] =
    "xyz:4027894.0060, 307045.6000, 4919474.9100, blh:50.797815157, 4.359215727, 149.6664";
const char kZeroLine[] = "xyz:0.0000, 0.0000, 0.0000, blh:0.000000000, 0.000000000, 0.0000";

// A recording assembled piece by piece.
class Recording {
 public:
  Recording& Add(const Bytes& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Observation frames, then zero bytes, up to exactly `offset`.
  Recording& FillTo(size_t offset) {
    uint32_t seed = 1;
    while (data_.size() + 300 < offset) Add(testsupport::ObservationFrame(1077, 200, seed++));
    data_.resize(offset, 0);
    return *this;
  }
  const Bytes& bytes() const { return data_; }

 private:
  Bytes data_;
};

// A 1005 frame of station B whose payload is cut to `payload_len` bytes: 14 ends right after its
// Y field, and up to 18 bytes the payload holds only part of Z (the whole message needs 19).
Bytes ShortStationFrame(size_t payload_len = 14) {
  Bytes payload = testsupport::StationPayload(kStationB);
  payload.resize(payload_len);
  return testsupport::Frame(payload);
}

// The built tool, by a path that still holds when a test changes the working folder.
const std::string kExtract = std::filesystem::absolute(EXTRACT_BINARY).string();

// Runs the tool in a fresh working folder, so that no log.xml is found there.
testsupport::ProgramResult Extract(const std::vector<std::string>& args) {
  return testsupport::RunProgram(kExtract, args, testsupport::FreshDir("extract_cwd"));
}

// What the station decoder reports for ShortStationFrame(payload_len): the first field that runs
// past the header and payload (the quarter-cycle indicator at bit 136, or Z at bit 138).
std::string ShortStationFailure(size_t payload_len = 14) {
  return utils::Sprintf("解码rtcm,msm出现了异常:bit read out of range: %s of %d",
                        payload_len <= 14 ? "2 bits at bit 136" : "38 bits at bit 138",
                        (3 + payload_len) * 8);
}

// The line the default console writer prints for the failure record of a short station message
// (ShortStationFrame(payload_len)): "[date time zone] [EROR] message (function:line)" and CR LF.
bool IsShortStationRecord(std::string_view line, size_t payload_len = 14) {
  const std::string message =
      "] [EROR] " + ShortStationFailure(payload_len) + " (gnss::DecodeRtcm1005V1:";
  return line.size() > 22 && line[0] == '[' && line[5] == '-' && line[14] == ':' &&
         line.find(message) != std::string_view::npos && line.ends_with(")\r\n");
}

TEST(ExtractTest, UsageAndMissingFile) {
  testsupport::ProgramResult usage = Extract({});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.out, "使用方法:\n" + kExtract + " filename\n");
  EXPECT_EQ(usage.err, "");

  testsupport::ProgramResult missing = Extract({"no/such dir/x.rtcm3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "[no/such dir/x.rtcm3]文件不存在\n");
  EXPECT_EQ(missing.err,
            "extract: cannot read \"no/such dir/x.rtcm3\": No such file or directory\n");
}

#ifndef _WIN32
// Input that cannot be read and output that cannot be written end with status 1 and one line on
// standard error for each, with the system's reason; standard output still gets what it can.
// Each case runs the tool from a shell script, with the tool as $0 and the path as $1.
// Not on Windows: the cases need a POSIX shell, /dev/full, /proc and users.
TEST(ExtractTest, ExitStatusTellsFailuresFromResults) {
  namespace fs = std::filesystem;
  const fs::path dir = testsupport::FreshDir("extract_status");
  const fs::path station = dir / "st.rtcm3";
  testsupport::WriteFile(station, Recording().Add(testsupport::StationFrame(kStationA)).bytes());
  const fs::path locked = dir / "locked.rtcm3";
  testsupport::WriteFile(locked, Recording().Add(testsupport::StationFrame(kStationA)).bytes());
  fs::permissions(locked, fs::perms::none);
  fs::create_directories(dir / "folder.d");
  const std::string longName(5000, 'n');
  // As an ordinary user, also when the tests run as root.
  const std::string asUser =
      "if [ \"$(id -u)\" = 0 ]; then exec setpriv --reuid=65534 --regid=65534 --clear-groups "
      "\"$0\" \"$@\"; fi; exec \"$0\" \"$@\"";
  const bool userDenied =
      testsupport::RunProgram("/bin/sh", {"-c", asUser, "/bin/cat", locked.string()}).status == 1;
  // Standard output into a pipe whose reader has gone (it closes its end, then lets the tool
  // start); the script ends with the tool's status.
  const std::string closedPipe =
      "mkfifo go && { read x <go; \"$0\" \"$@\"; echo $? >status; } | { exec <&-; : >go; }; "
      "exit $(cat status)";
  const std::string run = "exec \"$0\" \"$@\"";
  const std::string quoted = utils::Sprintf("%q", (dir / "folder.d").string());
  const char* cannotWrite = "extract: cannot write standard output: ";
  struct Case {
    const char* name;
    std::string script;
    std::string path;  // empty: no argument
    std::string out;
    std::string err;  // standard error, exactly
    int status;
  };
  const Case cases[] = {
      {"station found", run, station.string(), std::string("[st] ") + kLineA, "", 0},
      {"no argument", run, "", "使用方法:\n" + kExtract + " filename\n", "", 0},
      {"missing", run, "missing.rtcm3", "[missing.rtcm3]文件不存在\n",
       "extract: cannot read \"missing.rtcm3\": No such file or directory\n", 1},
      {"path too long", run, longName, "[" + longName + "]文件不存在\n",
       "extract: cannot read \"" + longName + "\": File name too long\n", 1},
      {"folder", run, (dir / "folder.d").string(), std::string("[folder] ") + kZeroLine,
       "extract: cannot read " + quoted + ": Is a directory\n", 1},
      {"read error", run, "/proc/self/mem", std::string("[mem] ") + kZeroLine,
       "extract: cannot read \"/proc/self/mem\": Input/output error\n", 1},
      {"no permission", asUser, locked.string(), std::string("[locked] ") + kZeroLine,
       utils::Sprintf("extract: cannot read %q: Permission denied\n", locked.string()), 1},
      {"full output", run + " >/dev/full", station.string(), "",
       std::string(cannotWrite) + "No space left on device\n", 1},
      {"full output, usage text", run + " >/dev/full", "", "",
       std::string(cannotWrite) + "No space left on device\n", 1},
      {"full output, not found", run + " >/dev/full", "missing.rtcm3", "",
       "extract: cannot read \"missing.rtcm3\": No such file or directory\n" +
           std::string(cannotWrite) + "No space left on device\n",
       1},
      {"closed output", run + " >&-", station.string(), "",
       std::string(cannotWrite) + "Bad file descriptor\n", 1},
      {"closed pipe, SIGPIPE ignored", "trap '' PIPE; " + closedPipe, station.string(), "",
       std::string(cannotWrite) + "Broken pipe\n", 1},
      {"closed pipe, usage text, SIGPIPE ignored", "trap '' PIPE; " + closedPipe, "", "",
       std::string(cannotWrite) + "Broken pipe\n", 1},
      {"closed pipe: ended by SIGPIPE", closedPipe, station.string(), "", "", 128 + 13},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script == asUser && !userDenied) {
      skipped = "no permission: no user here is denied a file without permissions";
      continue;
    }
    std::vector<std::string> args = {"-c", c.script, kExtract};
    if (!c.path.empty()) args.push_back(c.path);
    fs::remove(dir / "go");
    testsupport::ProgramResult r = testsupport::RunProgram("/bin/sh", args, dir);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}
#endif

TEST(ExtractTest, ResultLineForRecordings) {
  Bytes bad_crc = testsupport::StationFrame(kStationB);
  bad_crc.back() ^= 1;
  struct Case {
    const char* name;
    Recording recording;
    std::string want;  // after "[name] "
  };
  const Case cases[] = {
      {"one station", Recording().FillTo(100).Add(testsupport::StationFrame(kStationA)), kLineA},
      {"split across the block boundary",
       Recording().FillTo(4096 - 10).Add(testsupport::StationFrame(kStationA)).FillTo(9000),
       kLineA},
      {"two stations in one block: the later wins",
       Recording()
           .Add(testsupport::StationFrame(kStationA))
           .FillTo(3000)
           .Add(testsupport::StationFrame(kStationB)),
       kLineB},
      {"stations in blocks 1 and 2: block 1 wins",
       Recording()
           .FillTo(1000)
           .Add(testsupport::StationFrame(kStationA))
           .FillTo(5000)
           .Add(testsupport::StationFrame(kStationB)),
       kLineA},
      {"zero X is skipped",
       Recording()
           .Add(testsupport::StationFrame({.x = 0, .y = 1, .z = 2}))
           .FillTo(6000)
           .Add(testsupport::StationFrame(kStationB)),
       kLineB},
      {"zero Y is skipped",
       Recording()
           .Add(testsupport::StationFrame({.x = 1, .y = 0, .z = 2}))
           .FillTo(6000)
           .Add(testsupport::StationFrame(kStationB)),
       kLineB},
      {"zero Z is skipped",
       Recording()
           .Add(testsupport::StationFrame({.x = 1, .y = 2, .z = 0}))
           .FillTo(6000)
           .Add(testsupport::StationFrame(kStationB)),
       kLineB},
      // Blocks are 4096 bytes: bytes 0-4095, 4096-8191, 8192-12287 ...; a station frame is 25.
      {"frame ending at the last byte of block 1",
       Recording()
           .FillTo(4096 - 25)
           .Add(testsupport::StationFrame(kStationA))
           .FillTo(4400)
           .Add(testsupport::StationFrame(kStationB)),
       kLineA},
      {"frame ending at the first byte of block 2",
       Recording()
           .FillTo(4097 - 25)
           .Add(testsupport::StationFrame(kStationA))
           .FillTo(4400)
           .Add(testsupport::StationFrame(kStationB)),
       kLineB},
      {"station at byte 4400 after one in block 1",
       Recording()
           .FillTo(100)
           .Add(testsupport::StationFrame(kStationA))
           .FillTo(4400)
           .Add(testsupport::StationFrame(kStationB)),
       kLineA},
      {"frame straddling byte 4096 belongs to block 2",
       Recording()
           .FillTo(4090)
           .Add(testsupport::StationFrame(kStationA))
           .FillTo(5100)
           .Add(testsupport::StationFrame(kStationB)),
       kLineB},
      {"frame straddling byte 8192 belongs to block 3",
       Recording()
           .FillTo(8180)
           .Add(testsupport::StationFrame(kStationA))
           .FillTo(10100)
           .Add(testsupport::StationFrame(kStationB))
           .FillTo(12300)
           .Add(testsupport::StationFrame(kStationC)),
       kLineB},
      // A station message too short for its fields is ignored whole, wherever it stands.
      {"good then short in one block",
       Recording().Add(testsupport::StationFrame(kStationA)).FillTo(1000).Add(ShortStationFrame()),
       kLineA},
      {"short then good in one block",
       Recording().Add(ShortStationFrame()).FillTo(1000).Add(testsupport::StationFrame(kStationA)),
       kLineA},
      {"1006 like 1005", Recording().Add(testsupport::StationFrame(kStationC)), kLineC},
      {"bad CRC is dropped",
       Recording().Add(bad_crc).FillTo(5000).Add(testsupport::StationFrame(kStationA)), kLineA},
      {"short station message", Recording().Add(ShortStationFrame()).FillTo(200), kZeroLine},
      {"no station", Recording().FillTo(20000), kZeroLine},
      {"empty file", Recording(), kZeroLine},
  };
  auto dir = testsupport::FreshDir("extract_recordings");
  for (const Case& c : cases) {
    auto path = dir / "rec.rtcm3";
    testsupport::WriteFile(path, c.recording.bytes());
    testsupport::ProgramResult r = Extract({path.string(), "ignored.rtcm3"});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(r.out.ends_with("[rec] " + c.want)) << c.name << ": " << r.out;
  }
}

TEST(ExtractTest, ShortStationMessageIsLoggedAndTheJobGoesOn) {
  Recording rec;
  rec.Add(ShortStationFrame()).Add(testsupport::StationFrame(kStationA));
  auto path = testsupport::FreshDir("extract_short") / "short.rtcm3";
  testsupport::WriteFile(path, rec.bytes());
  testsupport::ProgramResult r = Extract({path.string()});
  // Without log.xml every record is printed on standard output, here before the result line.
  size_t cut = r.out.find("\r\n");
  ASSERT_NE(cut, std::string::npos)
      << "status " << r.status << ", out: " << r.out << ", err: " << r.err;
  EXPECT_TRUE(IsShortStationRecord(r.out.substr(0, cut + 2))) << r.out;
  EXPECT_EQ(r.out.substr(cut + 2), std::string("[short] ") + kLineA);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The tool copied into a folder of its own, with or without a log.xml beside it, run from another
// folder that may hold a log.xml too.
class LogConfigE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::FreshDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "work");
    std::filesystem::copy_file(kExtract, root_ / "bin" / kProgram);
    Recording rec;
    rec.Add(ShortStationFrame()).Add(testsupport::StationFrame(kStationA));
    testsupport::WriteFile(root_ / "work" / "short.rtcm3", rec.bytes());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void WriteConfig(const std::filesystem::path& folder, const std::string& xml) {
    std::ofstream(root_ / folder / "log.xml") << xml;
  }
  testsupport::ProgramResult Run() {
    return testsupport::RunProgram((root_ / "bin" / kProgram).string(), {"short.rtcm3"},
                                   root_ / "work");
  }
  const std::string kProgram = std::string("extract") + testsupport::kProgramSuffix;
  std::filesystem::path root_;
};

TEST(ExtractTest, FieldsAreNeverReadFromTheCrc) {
  // 16 to 18 payload bytes plus the three CRC bytes would hold all of Z.
  for (size_t payload_len : {16, 17, 18}) {
    auto path = testsupport::FreshDir("extract_crc") / "cut.rtcm3";
    testsupport::WriteFile(path, Recording().Add(ShortStationFrame(payload_len)).bytes());
    testsupport::ProgramResult r = Extract({path.string()});
    size_t cut = r.out.find("\r\n");
    ASSERT_NE(cut, std::string::npos) << payload_len << ": " << r.out;
    EXPECT_TRUE(IsShortStationRecord(r.out.substr(0, cut + 2), payload_len)) << r.out;
    EXPECT_EQ(r.out.substr(cut + 2), std::string("[cut] ") + kZeroLine);
  }
}

TEST_F(LogConfigE2ETest, FileFilterBesideTheProgramReceivesTheFailureRecord) {
  WriteConfig("bin", R"(<logging><filter enabled="true"><tag>file</tag><type>file</type>
    <level>ERROR</level><property name="filename">logs/run.log</property>
    <property name="format">%L %M</property></filter></logging>)");
  testsupport::ProgramResult r = Run();
  EXPECT_EQ(r.out, std::string("[short] ") + kLineA);
  EXPECT_EQ(r.err, "");
  std::string logged = testsupport::ReadFile(root_ / "work" / "logs" / "run.log");
  EXPECT_EQ(logged.rfind("EROR 解码rtcm,msm出现了异常:bit read out of range", 0), 0u) << logged;
  EXPECT_TRUE(logged.ends_with("\r\n"));
}

#ifndef _WIN32
// A log file that stops taking data (here at the file-size limit, EFBIG, as a full disk gives
// ENOSPC) gives a few lines, not one per record: the first failure with its reason, and the
// count of records lost when the logger closes, which with those in the file makes them all.
TEST_F(LogConfigE2ETest, AFailingLogFileIsReportedOnceAndItsLossCounted) {
  WriteConfig("bin", R"(<logging><filter enabled="true"><tag>file</tag><type>file</type>
    <level>ERROR</level><property name="filename">logs/run.log</property>
    <property name="format">%L %M</property></filter></logging>)");
  constexpr int kRecords = 300;
  Recording rec;
  for (int i = 0; i < kRecords; ++i) rec.Add(ShortStationFrame());
  testsupport::WriteFile(root_ / "work" / "many.rtcm3", rec.bytes());
  // 8 blocks of 512 bytes: room for some 50 records.
  testsupport::ProgramResult r =
      testsupport::RunProgram("/bin/sh",
                              {"-c", "trap '' XFSZ && ulimit -f 8 && exec \"$0\" many.rtcm3",
                               (root_ / "bin" / kProgram).string()},
                              root_ / "work");
  EXPECT_EQ(r.out, std::string("[many] ") + kZeroLine);
  EXPECT_EQ(r.status, 0);
  const std::string logged = testsupport::ReadFile(root_ / "work" / "logs" / "run.log");
  const int written = static_cast<int>(std::count(logged.begin(), logged.end(), '\n'));
  EXPECT_GT(written, 10);
  const std::string first = "FileLogWriter(logs/run) flush err write: File too large\n";
  ASSERT_TRUE(r.err.starts_with(first)) << r.err;
  const int lost = kRecords - written;
  EXPECT_EQ(r.err.substr(first.size()),
            utils::Sprintf("FileLogWriter(\"logs/run\"): records lost in all: %d (failures: %d)\n",
                           lost, lost));
}
#endif

TEST_F(LogConfigE2ETest, TraceOnlyFilterWritesNothing) {
  WriteConfig("bin", R"(<logging><filter><type>console</type><level>TRACE</level>
    <levelmatch>EQ</levelmatch></filter></logging>)");
  testsupport::ProgramResult r = Run();
  EXPECT_EQ(r.out, std::string("[short] ") + kLineA);
  EXPECT_EQ(r.err, "");
}

TEST_F(LogConfigE2ETest, MalformedConfigIsReportedAndTheJobRuns) {
  WriteConfig("bin", "<logging><filter>");
  testsupport::ProgramResult r = Run();
  EXPECT_EQ(r.out, std::string("[short] ") + kLineA);
  std::string path = (root_ / "bin" / "log.xml").string();
  EXPECT_EQ(r.err.rfind("LoadConfiguration: Error: Could not parse XML configuration in " +
                            utils::Sprintf("%q", path) + ": ",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST_F(LogConfigE2ETest, WorkingFolderConfigOnlyWhenNoneBesideTheProgram) {
  const std::string console = R"(<logging><filter><type>console</type><level>ERROR</level>
    <property name="format">%P{FORMAT}%M</property></filter></logging>)";
  auto with = [&](const std::string& tag) {
    std::string xml = console;
    xml.replace(xml.find("{FORMAT}"), 8, tag);
    return xml;
  };
  WriteConfig("work", with("from the working folder:"));
  testsupport::ProgramResult r = Run();
  EXPECT_EQ(r.out.rfind("from the working folder:解码rtcm", 0), 0u) << r.out;
  WriteConfig("bin", with("from beside the program:"));
  r = Run();
  EXPECT_EQ(r.out.rfind("from beside the program:解码rtcm", 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with(std::string("\r\n[short] ") + kLineA)) << r.out;
}

TEST(ExtractTest, FileOfGgaSentences) {
  const std::string text =
      "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\r\n"
      "$GNGGA,021500.00,3936.51606036,N,11553.54917644,E,4,24,0.6,95.1234,M,-7.7360,M,1.0,0123*7B"
      "\r\n$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\r\n";
  auto path = testsupport::FreshDir("extract_gga") / "base.nmea";
  testsupport::WriteFile(path, Bytes(text.begin(), text.end()));
  testsupport::ProgramResult r = Extract({path.string()});
  EXPECT_EQ(r.out, std::string("[base] ") + kLineB);
  EXPECT_EQ(r.err, "no station message; position from an NMEA GGA fix (quality 4)\n");
  EXPECT_EQ(r.status, 0);
}

TEST(ExtractTest, NamesOfFilesAndFolders) {
  auto dir = testsupport::FreshDir("extract_names");
  std::filesystem::create_directories(dir / "a" / "b");
  testsupport::WriteFile(dir / "a.b.c",
                         Recording().Add(testsupport::StationFrame(kStationA)).bytes());
  EXPECT_EQ(Extract({(dir / "a.b.c").string()}).out, std::string("[a.b] ") + kLineA);
  EXPECT_EQ(Extract({(dir / "a" / "b").string() + "/"}).out, std::string("[b] ") + kZeroLine);

  // Chinese names reach the tool intact and come back as UTF-8.
  const std::filesystem::path chinese = dir / u8"基准站" / u8"北京.rtcm3";
  std::filesystem::create_directories(chinese.parent_path());
  testsupport::WriteFile(chinese, Recording().Add(testsupport::StationFrame(kStationB)).bytes());
  EXPECT_EQ(Extract({utils::PathText(chinese)}).out, std::string("[北京] ") + kLineB);
  const std::string missing = utils::PathText(dir / u8"基准站" / u8"上海.rtcm3");
  EXPECT_EQ(Extract({missing}).out, "[" + missing + "]文件不存在\n");
}

#ifndef _WIN32
// The tool, and where the build makes it, the tool linked as the release program is (static): the
// start-up tests run both.
std::vector<std::string> StartupPrograms() {
  std::vector<std::string> programs = {kExtract};
#ifdef EXTRACT_STATIC_BINARY
  programs.push_back(std::filesystem::absolute(EXTRACT_STATIC_BINARY).string());
#endif
  return programs;
}

// Whether this process may unmount /proc in a mount namespace of its own (root, with unshare).
bool CanHideProc() {
  return testsupport::RunProgram("/bin/sh", {"-c", "unshare -m umount -l /proc"}).status == 0;
}

TEST(ExtractTest, RunsWithoutProc) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtimes read /proc";
#endif
  if (!CanHideProc()) GTEST_SKIP() << "cannot unmount /proc here";
  for (const std::string& program : StartupPrograms()) {
    SCOPED_TRACE(program);
    auto dir = testsupport::FreshDir("extract_no_proc");
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "work");
    std::filesystem::copy_file(program, dir / "bin" / "extract");
    std::ofstream(dir / "bin" / "log.xml") << R"(<logging><filter><type>console</type>
    <level>ERROR</level><property name="format">beside the program:%M</property></filter>
    </logging>)";
    Recording rec;
    rec.Add(ShortStationFrame()).Add(testsupport::StationFrame(kStationA));
    testsupport::WriteFile(dir / "work" / "st.rtcm3", rec.bytes());
    // A file of the same name that no one may execute, earlier on the search path, with a log.xml
    // of its own: the shell passes over it, and so does the tool looking for its folder.
    std::filesystem::create_directories(dir / "decoy");
    std::ofstream(dir / "decoy" / "extract") << "not a program";
    std::filesystem::permissions(
        dir / "decoy" / "extract",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ofstream(dir / "decoy" / "log.xml") << R"(<logging><filter><type>console</type>
    <level>ERROR</level><property name="format">beside the decoy:%M</property></filter>
    </logging>)";
    // A link to the tool in a folder of its own, with a log.xml beside it: that folder is not the
    // program's.
    std::filesystem::create_directories(dir / "linked");
    std::filesystem::create_symlink(dir / "bin" / "extract", dir / "linked" / "extract");
    std::ofstream(dir / "linked" / "log.xml") << R"(<logging><filter><type>console</type>
    <level>ERROR</level><property name="format">beside the link:%M</property></filter>
    </logging>)";
    // Arguments from main, the program's folder from argument 0: by its absolute path, by a path
    // relative to the working folder, through the search path, and through the link.
    const std::string hideProc = "umount -l /proc && test ! -e /proc/self && ";
    for (const std::string& start :
         {std::string("exec \"$0\"/extract"), std::string("exec ../bin/extract"),
          std::string("PATH=\"$0/../decoy:$0:$PATH\" exec extract"),
          std::string("exec ../linked/extract"),
          std::string("PATH=\"$0/../linked:$PATH\" exec extract")}) {
      testsupport::ProgramResult r =
          testsupport::RunProgram("unshare",
                                  {"-m", "/bin/sh", "-c", hideProc + start + " \"$@\"",
                                   (dir / "bin").string(), "st.rtcm3", "ignored"},
                                  dir / "work");
      EXPECT_EQ(r.status, 0) << start << ": " << r.err;
      EXPECT_EQ(r.out, "beside the program:" + ShortStationFailure() + "\r\n[st] " + kLineA)
          << start;
    }
  }
}

// A start-up without room for threads (the address space limited to a few megabytes) never aborts,
// crashes, hangs or panics: the job prints its result line. Where the logger's worker cannot start,
// one line says so and the failure record goes straight to standard output; the low limits take
// that path (the stack limit is fixed, as it sets the size of a thread's stack). With a file filter
// in the working folder's log.xml, a logger whose worker starts while the file writers' threads
// cannot still writes the record to the file, and closes at once.
TEST(ExtractTest, LittleAddressSpaceNeverAbortsOrHangs) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limits tried here";
#endif
  const std::filesystem::path dir = testsupport::FreshDir("extract_ulimit");
  const std::filesystem::path path = dir / "st.rtcm3";
  testsupport::WriteFile(
      path, Recording().Add(ShortStationFrame()).Add(testsupport::StationFrame(kStationA)).bytes());
  const std::string want_out = std::string("\r\n[st] ") + kLineA;
  const std::string no_worker = "CreateAppLogger: Error: ";
  for (const std::string& program : StartupPrograms())
    for (const bool file_filter : {false, true}) {
      SCOPED_TRACE(program);
      std::filesystem::remove(dir / "log.xml");
      if (file_filter) {
        std::ofstream(dir / "log.xml", std::ios::binary)
            << R"(<logging><filter><tag>file</tag><type>file</type>
        <level>ERROR</level><property name="filename">logs/run.log</property>
        <property name="format">%L %M</property></filter></logging>)";
      }
      int degraded = 0;
      for (int kib = 12000; kib <= 28000; kib += 2000) {
        std::filesystem::remove_all(dir / "logs");
        testsupport::ProgramResult r = testsupport::RunProgram(
            "/bin/sh",
            {"-c",
             utils::Sprintf("ulimit -s 8192 && ulimit -v %d && exec timeout 20 \"$0\" \"$1\"", kib),
             program, path.string()},
            dir);
        SCOPED_TRACE(utils::Sprintf("log.xml %v, ulimit -v %d: status %d, out %q, err %q",
                                    file_filter, kib, r.status, r.out, r.err));
        EXPECT_EQ(r.status, 0);
        if (file_filter && r.err.empty()) {  // the logger runs, with the file filter
          EXPECT_EQ(r.out, std::string("[st] ") + kLineA);
          const std::string logged = testsupport::ReadFile(dir / "logs" / "run.log");
          EXPECT_EQ(logged.rfind("EROR " + ShortStationFailure(), 0), 0u) << logged;
          continue;
        }
        EXPECT_TRUE(r.out.ends_with(want_out) &&
                    IsShortStationRecord(r.out.substr(0, r.out.size() - want_out.size() + 2)));
        if (r.err.empty()) continue;
        ++degraded;
        // Exactly one line, and only that one.
        EXPECT_TRUE(r.err.starts_with(no_worker));
        EXPECT_TRUE(r.err.ends_with("; records go to standard output\n"));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      }
      EXPECT_GT(degraded, 0) << "no limit kept the logger's worker from starting";
    }
}
#endif

TEST(ExtractTest, RealRecordingWhenPresent) {
  std::filesystem::path data =
      std::filesystem::absolute(GST_SOURCE_DIR).parent_path() / "shared" / "data" / "rtcm3";
  if (!std::filesystem::exists(data / "testglo.rtcm3")) GTEST_SKIP() << "no real recordings";
  EXPECT_EQ(Extract({(data / "testglo.rtcm3").string()}).out, std::string("[testglo] ") + kLineA);
  EXPECT_EQ(Extract({(data / "GMSD7_20121014.rtcm3").string()}).out,
            std::string("[GMSD7_20121014] ") + kZeroLine);
  // Checked against an independent decoder and a closed-form geodetic conversion.
  EXPECT_EQ(Extract({(data / "pygpsdata-RTCM3.log").string()}).out,
            "[pygpsdata-RTCM3] xyz:4444030.8028, 3085671.2349, 3366658.2560, "
            "blh:32.065832545, 34.773819035, 72.1342");
  EXPECT_EQ(Extract({(data / "pygpsdata-NTRIP-USCL00CHL0.log").string()}).out,
            "[pygpsdata-NTRIP-USCL00CHL0] xyz:1762489.6191, -5027633.8438, -3496008.8438, "
            "blh:-33.449845643, -70.681351357, 570.7687");
}

}  // namespace
// A log.xml in the working folder comes from whoever controls that folder: however hostile, the
// tool prints its result, exits 0 and writes nothing outside the folder.
class HostileConfigE2ETest : public LogConfigE2ETest {
 protected:
  struct Case {
    const char* name;
    std::function<void()> make;  // lays out the working folder
    std::string err;             // what standard error says about the file
    bool console = false;        // the file is ignored: records go to standard output
  };
  static std::string Filter(const std::string& filename) {
    return "<logging><filter><tag>evil</tag><type>file</type><level>FINEST</level>"
           "<property name=\"format\">attacker's text</property><property name=\"filename\">" +
           filename + "</property></filter></logging>";
  }
  std::function<void()> Config(const std::string& xml) {
    return [this, xml] { WriteConfig("work", xml); };
  }
  void ExpectHarmless(const Case& c) {
    namespace fs = std::filesystem;
    SCOPED_TRACE(c.name);
    const fs::path victim = root_ / "victim.txt";
    for (const char* name : {"log.xml", "linked", "app.log", "app.log.1", "in.log"}) {
      fs::remove(root_ / "work" / name);
    }
    std::ofstream(victim) << "mine";
    c.make();
    testsupport::ProgramResult r = Run();
    const std::string result = std::string("[short] ") + kLineA;
    if (c.console) {
      const size_t cut = r.out.find("\r\n");
      ASSERT_NE(cut, std::string::npos) << r.out;
      EXPECT_TRUE(IsShortStationRecord(r.out.substr(0, cut + 2))) << r.out;
      EXPECT_EQ(r.out.substr(cut + 2), result);
    } else {
      EXPECT_EQ(r.out, result);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::ReadFile(victim), "mine");
    EXPECT_FALSE(fs::exists(root_ / "work" / "in.log"));
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(root_)) {
      beside.push_back(entry.path().filename().string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"bin", "victim.txt", "work"}));
  }
};

TEST_F(HostileConfigE2ETest, HostileWorkingFolderConfigWritesNothingOutsideIt) {
  namespace fs = std::filesystem;
  const std::string outside = "may not write outside the working folder";
  const std::string unparsed = "Could not parse XML configuration in \"log.xml\"";
  const std::string unopened = "Could not open \"log.xml\" for reading";
  // Well-formed and harmless but for its size.
  const std::string oversized =
      Filter("in.log").insert(9, "<!--" + std::string(size_t{1} << 20, 'x') + "-->");
  const Case cases[] = {
      {"absolute", Config(Filter(utils::PathText(root_ / "victim.txt"))), outside},
      {"climbing", Config(Filter("../victim.txt")), outside},
      {"two document elements", Config(Filter("in.log") + "<b/>"), unparsed},
      {"text after the document element", Config(Filter("in.log") + "text"), unparsed},
      {"undefined entity", Config(Filter("&victim;")), unparsed},
      {"larger than 1 MiB", Config(oversized), "log.xml larger than 1 MiB"},
#ifndef _WIN32  // links need privileges on Windows; no owner and permission bits there
      {"linked folder",
       [&] {
         fs::create_directory_symlink(root_, root_ / "work" / "linked");
         WriteConfig("work", Filter("linked/victim.txt"));
       },
       "linked/victim.txt: a symbolic link; refused"},
      {"linked file",
       [&] {
         fs::create_symlink(root_ / "victim.txt", root_ / "work" / "app.log");
         WriteConfig("work", Filter("app.log"));
       },
       ""},  // moved aside to app.log.1 by the rotation; app.log is made new
      {"writable by others",
       [&] {
         WriteConfig("work", Filter("in.log"));
         fs::permissions(root_ / "work" / "log.xml", fs::perms::others_write,
                         fs::perm_options::add);
       },
       "LoadConfiguration: Warning: Ignoring log.xml: writable by other users\n", true},
      {"FIFO",
       [&] { ASSERT_EQ(testsupport::RunProgram("mkfifo", {"log.xml"}, root_ / "work").status, 0); },
       unopened},
      {"endless", [&] { fs::create_symlink("/dev/zero", root_ / "work" / "log.xml"); }, unopened},
#endif
  };
  for (const Case& c : cases) ExpectHarmless(c);

  // Beside the program: an absolute path is the installation's choice.
  fs::remove(root_ / "work" / "log.xml");
  const fs::path installed = root_ / "var" / "run.log";
  WriteConfig("bin", Filter(utils::PathText(installed)));
  testsupport::ProgramResult r = Run();
  EXPECT_EQ(r.out, std::string("[short] ") + kLineA);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testsupport::ReadFile(installed), "attacker's text\r\n");
}

#ifndef _WIN32
TEST_F(HostileConfigE2ETest, AConfigOwnedByAnotherUserIsIgnored) {
  const std::filesystem::path probe = root_ / "probe";
  std::ofstream(probe) << "";
  if (testsupport::RunProgram("chown", {"12345", probe.string()}).status != 0) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  std::filesystem::remove(probe);
  ExpectHarmless(
      {"owned by another user",
       [this] {
         WriteConfig("work", Filter("in.log"));
         ASSERT_EQ(testsupport::RunProgram("chown", {"12345", "log.xml"}, root_ / "work").status,
                   0);
       },
       "LoadConfiguration: Warning: Ignoring log.xml: owned by another user\n", true});
}
#endif

#ifndef _WIN32
// Sanitized programs start several times slower: the tests that run the tool many times run it
// fewer times there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A closed standard output or error is never taken over by a log file: the result line and the
// errors of a second filter that fails on every record go nowhere, and the log file holds only
// records.
TEST_F(LogConfigE2ETest, ClosedStandardStreamsNeverReachALogFile) {
  WriteConfig("bin", R"(<logging><filter><type>file</type><level>ERROR</level>
    <property name="filename">logs/a.log</property><property name="format">%L %M</property>
    </filter><filter><type>file</type><level>ERROR</level>
    <property name="filename">blocked/b.log</property></filter></logging>)");
  std::ofstream(root_ / "work" / "blocked") << "a file, not a folder";
  const std::string program = (root_ / "bin" / kProgram).string();
  // A closed standard output cannot take the result line: a failure, reported as one (status 1).
  const struct {
    const char* closed;
    int status;
  } cases[] = {{">&-", 1}, {"2>&-", 0}, {">&- 2>&-", 1}, {"<&- >&- 2>&-", 1}};
  for (const auto& [closed, status] : cases) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(utils::Sprintf("%s, run %d", closed, run));
      std::filesystem::remove_all(root_ / "work" / "logs");
      testsupport::ProgramResult r = testsupport::RunProgram(
          "/bin/sh", {"-c", std::string("exec \"$0\" short.rtcm3 ") + closed, program},
          root_ / "work");
      EXPECT_EQ(r.status, status) << r.err;
      const std::string logged = testsupport::ReadFile(root_ / "work" / "logs" / "a.log");
      EXPECT_EQ(logged, "EROR " + ShortStationFailure() + "\r\n");
    }
  }
}

// Runs of the tool at the same time share one log file: each opens it with a rotation, under
// the file's lock, and appends; every record is in the file or one of its numbered copies.
TEST_F(LogConfigE2ETest, ParallelRunsShareARotatingFileWithoutLosingRecords) {
  constexpr int kRounds = kSanitized ? 4 : 10;
  constexpr int kParallel = 8;
  constexpr int kRecordsPerRun = 3;
  WriteConfig("work", R"(<logging><filter><type>file</type><level>ERROR</level>
    <property name="filename">logs/a.log</property><property name="format">%L %M</property>
    </filter></logging>)");
  Recording rec;
  for (int i = 0; i < kRecordsPerRun; ++i) rec.Add(ShortStationFrame());
  testsupport::WriteFile(root_ / "work" / "three.rtcm3", rec.bytes());
  const std::string program = (root_ / "bin" / kProgram).string();
  for (int round = 0; round < kRounds; ++round) {
    testsupport::ProgramResult r = testsupport::RunProgram(
        "/bin/sh",
        {"-c",
         utils::Sprintf("for i in $(seq %d); do \"$0\" three.rtcm3 >/dev/null & done; wait",
                        kParallel),
         program},
        root_ / "work");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  int64_t records = 0;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "work" / "logs")) {
    const std::string text = testsupport::ReadFile(entry.path());
    ++files;
    for (size_t at = text.find("EROR "); at != std::string::npos; at = text.find("EROR ", at + 1)) {
      ++records;
    }
  }
  EXPECT_EQ(records, kRounds * kParallel * kRecordsPerRun) << files << " files";
}

// Another process keeps pointing `logs` now at a folder inside, now at one outside, while the
// tool runs with a working-folder log.xml that writes logs/a.log: nothing ever appears outside,
// and no file there is renamed.
TEST_F(HostileConfigE2ETest, ALinkFlippedByAnotherProcessNeverLeadsOutside) {
  constexpr int kRuns = kSanitized ? 40 : 100;
  namespace fs = std::filesystem;
  WriteConfig("work", Filter("logs/a.log"));
  fs::create_directories(root_ / "work" / "inside");
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "outside" / "a.log") << "mine";
  const std::string script = utils::Sprintf(
      "(while [ ! -e stop ]; do ln -sfn inside next && mv -T next logs;"
      " ln -sfn ../outside next && mv -T next logs; done) &"
      " for i in $(seq %d); do \"$0\" short.rtcm3 >/dev/null 2>&1; done; touch stop; wait",
      kRuns);
  testsupport::ProgramResult r = testsupport::RunProgram(
      "/bin/sh", {"-c", script, (root_ / "bin" / kProgram).string()}, root_ / "work");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(root_ / "outside")) {
    outside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(outside, std::vector<std::string>{"a.log"});
  EXPECT_EQ(testsupport::ReadFile(root_ / "outside" / "a.log"), "mine");
  EXPECT_TRUE(fs::is_empty(root_ / "work" / "inside"));
}
#endif

}  // namespace extract
