// Runs the built rtcminfo program on recordings made by the frame encoder.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "testsupport/gzip.h"
#include "testsupport/rtcm_encoder.h"
#include "testsupport/run_program.h"
#include "utils/core/format.h"

namespace rtcminfo {
namespace {

using testsupport::Bytes;

// The tests start the program in a scratch directory, where a relative build path would no longer
// lead to the binary, so the path is made absolute before they run.
const std::string kRtcminfo = std::filesystem::absolute(RTCMINFO_BINARY).string();

testsupport::ProgramResult Rtcminfo(const std::vector<std::string>& args,
                                    const std::filesystem::path& cwd) {
  return testsupport::RunProgram(kRtcminfo, args, cwd);
}

// A newline ends a line rather than starting another, so "a\n\nb\n" gives "a", "" and "b", and the
// number of lines equals the number of JSON reports.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Observation frames around one station message of `id`.
Bytes StationRecording(int id, int observations = 3) {
  Bytes bytes;
  for (int i = 0; i < observations; ++i) {
    Bytes frame = testsupport::ObservationFrame(1077, 100, static_cast<uint32_t>(id * 1000 + i));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    // With the default 3 observations the station follows the second frame (3 / 2 = 1) and with 50
    // it follows the 26th, so other messages stand both before and after it.
    if (i == observations / 2) {
      Bytes station = testsupport::StationFrame({.msg = 1006,
                                                 .station_id = id,
                                                 .x = -2148744.3968,
                                                 .y = 4426641.2045,
                                                 .z = 4044655.8552});
      bytes.insert(bytes.end(), station.begin(), station.end());
    }
  }
  return bytes;
}

TEST(RtcminfoTest, EachInputReportedInOrderWithItsErrorAndTheWorstStatus) {
  testsupport::ScopedWorkDir dir;
  testsupport::WriteFile("a.rtcm3", StationRecording(11));
  testsupport::WriteFile("b.rtcm3", testsupport::ObservationFrame(1230, 20, 1));
  testsupport::WriteFile("c.gz", testsupport::Gzip(StationRecording(44)));
  // Half of a valid gzip file keeps its header, so it is still taken for gzip and fails only when
  // the data runs out.
  Bytes cut = testsupport::Gzip(StationRecording(55, 50));
  cut.resize(cut.size() / 2);
  testsupport::WriteFile("cut.gz", cut);
  Bytes corrupt = testsupport::Gzip(StationRecording(66, 50));
  // XOR with 0xFF flips all eight bits of a byte in the middle, away from the gzip header, which
  // has to stay intact for the file to be treated as compressed.
  corrupt[corrupt.size() / 2] ^= 0xFF;
  testsupport::WriteFile("corrupt.gz", corrupt);
  std::filesystem::create_directory("folder");

  auto all = Rtcminfo(
      {"--json", "a.rtcm3", "b.rtcm3", "missing.rtcm3", "c.gz", "cut.gz", "corrupt.gz", "folder"},
      dir.path());
  // b.rtcm3 alone would give 1 and the failed inputs give 2; the higher status wins.
  EXPECT_EQ(all.status, 2);
  std::vector<std::string> lines = Lines(all.out);
  ASSERT_EQ(lines.size(), 7u) << all.out;
  // A null `error` demands that the report has no error field, while a null `station` leaves the
  // stations unchecked: how much of a damaged file is decoded before the failure is not fixed.
  const struct {
    const char* input;
    const char* error;  // start of the error text, or null
    const char* station;
  } want[] = {{"a.rtcm3", nullptr, "\"stations\":[{\"id\":11,"},
              {"b.rtcm3", nullptr, "\"stations\":[]"},
              {"missing.rtcm3", "open missing.rtcm3: ", "\"stations\":[]"},
              {"c.gz", nullptr, "\"stations\":[{\"id\":44,"},
              {"cut.gz", "cut.gz: gzip data cut short", nullptr},
              {"corrupt.gz", "corrupt.gz: corrupt gzip data (", nullptr},
              {"folder", "", "\"stations\":[]"}};
  std::vector<std::string> errLines = Lines(all.err);
  size_t errAt = 0;
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].rfind(utils::Sprintf("{\"input\":\"%s\",", want[i].input), 0), 0u);
    if (want[i].error != nullptr) {
      EXPECT_NE(lines[i].find(utils::Sprintf(",\"error\":\"%s", want[i].error)), std::string::npos);
      // `errAt` advances only for failed inputs, which ties the order of the lines on standard
      // error to the order of the arguments. The check comes before the access, since a missing
      // line would otherwise be read past the end.
      ASSERT_LT(errAt, errLines.size());
      EXPECT_EQ(errLines[errAt++].rfind(utils::Sprintf("rtcminfo: %s", want[i].error), 0), 0u);
    } else {
      EXPECT_EQ(lines[i].find("\"error\""), std::string::npos);
    }
    if (want[i].station != nullptr) {
      EXPECT_NE(lines[i].find(want[i].station), std::string::npos);
    }
  }
  EXPECT_EQ(errAt, errLines.size()) << all.err;

  EXPECT_EQ(Rtcminfo({"a.rtcm3", "c.gz"}, dir.path()).status, 0);
  auto noStation = Rtcminfo({"a.rtcm3", "b.rtcm3"}, dir.path());
  EXPECT_EQ(noStation.status, 1);
  EXPECT_EQ(noStation.err, "");
  EXPECT_NE(noStation.out.find("input b.rtcm3\n  stations none\n"), std::string::npos);
}

TEST(RtcminfoTest, FiftyFilesWithTwoJobsComeOutInArgumentOrder) {
  testsupport::ScopedWorkDir dir;
  std::vector<std::string> args = {"--jobs", "2", "--json"};
  for (int i = 0; i < 50; ++i) {
    // f00 gets 1 + 50 * 40 = 2001 observation frames and f49 gets 1 + 1 * 40 = 41.
    std::string name = utils::Sprintf("f%02d.rtcm3", i);
    // Early files are the longest, so that later ones tend to finish first.
    testsupport::WriteFile(name, StationRecording(i + 1, 1 + (50 - i) * 40));
    args.push_back(name);
  }
  auto run = Rtcminfo(args, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(lines[i].rfind(utils::Sprintf("{\"input\":\"f%02d.rtcm3\",", i), 0), 0u) << lines[i];
    // Each file carries its own station id, so a report printed under another file's name is
    // caught; the comma keeps id 1 from matching 10.
    EXPECT_NE(lines[i].find(utils::Sprintf("\"stations\":[{\"id\":%d,", i + 1)), std::string::npos);
  }
}

TEST(RtcminfoTest, CommandLineErrorsAndHelp) {
  testsupport::ScopedWorkDir dir;
  // The input x does not exist, yet standard output has to stay empty: a wrong command line is
  // refused as a whole, without a report for the inputs it names.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{}, 2},
               {{"--jobs", "-1", "x"}, 2},
               {{"--jobs", "many", "x"}, 2},
               {{"--nope", "x"}, 2},
               {{"--json"}, 2},
               {{"--timeout", "0", "x"}, 2},
               {{"--duration", "-1", "x"}, 2}};
  for (const auto& c : cases) {
    auto run = Rtcminfo(c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << c.args.size();
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: rtcminfo [--json] [--until-station] [--jobs N] [--duration S] "
                           "[--timeout S] INPUT...\n"),
              std::string::npos)
        << run.err;
  }
  auto help = Rtcminfo({"-h"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-until-station"), std::string::npos);
}

#ifndef _WIN32
TEST(RtcminfoTest, StandardInputCompressedOrNot) {
  testsupport::ScopedWorkDir dir;
  testsupport::WriteFile("s.gz", testsupport::Gzip(StationRecording(77)));
  testsupport::WriteFile("s.rtcm3", StationRecording(78));
  for (const char* file : {"s.gz", "s.rtcm3"}) {
    // The shell takes the first argument after the script as $0 and the next as $1, so neither
    // path is parsed as script text. exec replaces the shell, which makes the status the program's
    // own.
    auto run = testsupport::RunProgram(
        "/bin/sh", {"-c", "exec \"$0\" --json - < \"$1\"", kRtcminfo, file}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("{\"input\":\"-\",", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(file[1] == '.' && file[2] == 'g' ? "{\"id\":77," : "{\"id\":78,"),
              std::string::npos);
  }
}

// Reports that cannot be written (a full disk, a closed output) end with status 2 and the reason,
// never as a success.
TEST(RtcminfoTest, UnwritableOutputIsAFailure) {
  testsupport::ScopedWorkDir dir;
  testsupport::WriteFile("s.rtcm3", StationRecording(79));
  for (const char* output : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(output);
    // The redirection is joined to the script because the shell must parse it; passed as an
    // argument it would be an ordinary word.
    auto run = testsupport::RunProgram(
        "/bin/sh", {"-c", std::string("exec \"$0\" s.rtcm3 ") + output, kRtcminfo}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("rtcminfo: cannot write standard output: ", 0), 0u) << run.err;
  }
}

// Closed standard descriptors get the null device before anything is opened: `-` on a closed
// standard input is an empty input, never the dump folder or another input that took its place.
TEST(RtcminfoTest, ClosedStandardInputIsEmptyNotAnotherFile) {
  testsupport::ScopedWorkDir dir;
  testsupport::WriteFile("s.rtcm3", StationRecording(80));
  // The second case also closes standard error, which leaves two low descriptor numbers free for
  // whatever is opened next. The last two use one worker, so that their inputs are not read at the
  // same time, and try both orders.
  const struct {
    const char* args;
    const char* wanted;  // in the output, besides the empty standard input
  } cases[] = {{"- <&-", ""},
               {"--jobs 1 s.rtcm3 - <&- 2>&-", "{\"input\":\"s.rtcm3\",\"bytes\":"},
               {"--jobs 1 - s.rtcm3 <&-", "\"stations\":[{\"id\":80,"}};
  for (const auto& [args, wanted] : cases) {
    SCOPED_TRACE(args);
    auto run = testsupport::RunProgram(
        "/bin/sh", {"-c", std::string("exec \"$0\" --json ") + args, kRtcminfo}, dir.path());
    // The empty input holds no station.
    EXPECT_EQ(run.status, 1) << run.err;
    // A count of zero shows that no other file was read through the freed descriptor.
    EXPECT_NE(run.out.find("{\"input\":\"-\",\"bytes\":0,"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\"error\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(wanted), std::string::npos) << run.out;
  }
}

// A FIFO whose writer sends one station and then holds the pipe open: with --until-station the
// program must answer without waiting for the end.
TEST(RtcminfoTest, UntilStationStopsAtTheFirstStationOfAFifo) {
  testsupport::ScopedWorkDir dir;
  ASSERT_EQ(testsupport::RunProgram("mkfifo", {"live"}, dir.path()).status, 0);
  std::mutex mu;
  std::condition_variable cv;
  bool programDone = false;
  std::atomic<bool> writerTimedOut{false};
  std::atomic<bool> writerOpened{false};
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread beside
  // the one that runs the program.
  std::thread writer([&] {
    std::ofstream fifo(dir.path() / "live", std::ios::binary);
    writerOpened = true;
    Bytes bytes = StationRecording(90);
    fifo.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Without the flush the bytes could stay in the stream's buffer until the close, and the
    // program would have nothing to answer from.
    fifo.flush();
    std::unique_lock<std::mutex> lock(mu);
    // The stream stays open through this wait, since closing it would give the program an end of
    // file and hide a missing early stop. After 20 seconds the writer gives up, so a program that
    // reads on fails the test instead of hanging it.
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return programDone; })) {
      writerTimedOut = true;
    }
  });
  auto run = Rtcminfo({"--until-station", "--json", "live"}, dir.path());
  {
    // Set under the mutex, so that the change cannot fall between the writer's test of the flag
    // and its sleep.
    std::lock_guard<std::mutex> lock(mu);
    programDone = true;
  }
  cv.notify_all();
  // A program that never opened the FIFO leaves the writer waiting in its open.
  if (!writerOpened) std::ifstream unblock(dir.path() / "live");
  writer.join();
  EXPECT_FALSE(writerTimedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"stations\":[{\"id\":90,"), std::string::npos) << run.out;
}
#endif

}  // namespace
}  // namespace rtcminfo
