// rtcminfo against a real NTRIP caster and TCP server (RTKLIB's str2str on the loopback address,
// fed a recording again and again through its standard input) and a serial pair made by socat.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmd/rtcminfo/rtcminfo_job.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "testsupport/run_program.h"

namespace rtcminfo {
namespace {

using namespace std::chrono_literals;

// A recording with a 1005 station message, and that station's position as rtcminfo prints it.
constexpr char kRecording[] = "testglo.rtcm3";
constexpr char kStationXyz[] = "-3869297.5138    3436571.3345    3717369.3757";
constexpr char kPassword[] = "pa55word";

std::filesystem::path DataDir() {
  bool found = false;
  std::string named = platform::EnvironmentValue("RTCM3_DATA_DIR", found);
  if (found && !named.empty()) return named;
  std::filesystem::path root = std::filesystem::absolute(GST_SOURCE_DIR);
  for (const std::filesystem::path& up : {root.parent_path(), root.parent_path().parent_path()}) {
    if (std::filesystem::is_directory(up / "shared" / "data" / "rtcm3")) {
      return up / "shared" / "data" / "rtcm3";
    }
  }
  return root.parent_path() / "shared" / "data" / "rtcm3";
}

uint16_t FreePort() {
  platform::SocketError error;
  return platform::Listener::Open(0, error)->port();
}

// str2str serving the recording as mount MNT (user "user", password kPassword) on one port and
// as a plain TCP stream on another; ended by its process id.
class Str2str {
 public:
  Str2str(const std::filesystem::path& recording)
      : caster_port_(FreePort()), tcp_port_(FreePort()) {
    pid_file_ = testsupport::FreshDir("str2str") / "pid";
    std::string script =
        "(while cat \"$1\"; do sleep 0.2; done) | exec str2str -out \"ntripc://user:$2@:$3/MNT\" "
        "-out \"tcpsvr://:$4\" 2>/dev/null & echo $! > \"$5\"; wait";
    runner_ = std::thread([=, this] {
      testsupport::RunProgram(
          "/bin/sh", {"-c", script, "sh", recording.string(), kPassword,
                      std::to_string(caster_port_), std::to_string(tcp_port_), pid_file_.string()});
    });
  }
  ~Str2str() {
    std::string pid;
    std::ifstream(pid_file_) >> pid;
    if (!pid.empty()) testsupport::RunProgram("kill", {pid});
    runner_.join();
  }

  // True once both ports take connections (within 5 s).
  bool Listening() const {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (uint16_t port : {caster_port_, tcp_port_}) {
      platform::SocketError error;
      while (!platform::Socket::Connect("127.0.0.1", port, 1000, error)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);  // str2str gives no sign of readiness but the port
      }
    }
    return true;
  }
  std::string Mount(const std::string& password, const std::string& mount) const {
    return "ntrip://user:" + password + "@127.0.0.1:" + std::to_string(caster_port_) + "/" + mount;
  }
  std::string Tcp() const { return "tcp://127.0.0.1:" + std::to_string(tcp_port_); }

 private:
  uint16_t caster_port_;
  uint16_t tcp_port_;
  std::filesystem::path pid_file_;
  std::thread runner_;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Rtcminfo(std::vector<std::string> args) {
  args.insert(args.begin(), "rtcminfo");
  std::ostringstream out;
  std::ostringstream err;
  int status = RunRtcminfo(args, out, err, false);
  return {status, out.str(), err.str()};
}

class LiveSourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path recording = DataDir() / kRecording;
    if (!std::filesystem::is_regular_file(recording)) GTEST_SKIP() << "no " << recording;
    if (testsupport::RunProgram("/bin/sh", {"-c", "command -v str2str"}).status != 0) {
      GTEST_SKIP() << "str2str (rtklib) is not installed";
    }
    server_ = std::make_unique<Str2str>(recording);
    ASSERT_TRUE(server_->Listening());
  }

  std::unique_ptr<Str2str> server_;
};

// The caster's version-1 answer and the TCP server's stream both give the recording's station.
TEST_F(LiveSourcesTest, StationFromCasterAndTcpServer) {
  for (const std::string& source : {server_->Mount(kPassword, "MNT"), server_->Tcp()}) {
    SCOPED_TRACE(source);
    Outcome run = Rtcminfo({"--until-station", "--timeout", "5", source});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(kStationXyz), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(kPassword), std::string::npos) << run.out;
  }
  Outcome json = Rtcminfo({"--json", "--until-station", server_->Mount(kPassword, "MNT")});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"input\":\"" + server_->Mount("***", "MNT") + "\""), std::string::npos)
      << json.out;
}

// --duration ends a live source without an error, with what was read so far.
TEST_F(LiveSourcesTest, DurationEndsTheInput) {
  Outcome run = Rtcminfo({"--duration", "1", server_->Tcp()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(kStationXyz), std::string::npos) << run.out;
}

// SIGTERM ends the program's live input and its report so far is printed (the built program, as
// a user runs it; signalled a second after its start, so that the report holds the station; its
// --duration only bounds the test, and the time taken shows that the signal ended the input).
TEST_F(LiveSourcesTest, InterruptPrintsTheReportSoFar) {
  auto start = std::chrono::steady_clock::now();
  testsupport::ProgramResult run = testsupport::RunProgram(
      "/bin/sh", {"-c", "\"$0\" --duration 20 \"$1\" & pid=$!; sleep 1; kill -TERM $pid; wait $pid",
                  std::filesystem::absolute(RTCMINFO_BINARY).string(), server_->Tcp()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(kStationXyz), std::string::npos) << run.out;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

// The real caster's refusals: it closes at once on a wrong password and sends its source table
// for an unknown mount; the password shows nowhere.
TEST_F(LiveSourcesTest, CasterRefusals) {
  struct Case {
    std::string source;
    std::string shown;
    std::string reason;
  } cases[] = {
      {server_->Mount("wrong-" + std::string(kPassword), "MNT"), server_->Mount("***", "MNT"),
       "the caster closed the connection without an answer"},
      {server_->Mount(kPassword, "NOPE"), server_->Mount("***", "NOPE"),
       "no such mount (the caster sent its source table)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Outcome run = Rtcminfo({"--timeout", "5", c.source});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "rtcminfo: " + c.shown + ": " + c.reason + "\n");
    EXPECT_EQ((run.out + run.err).find(kPassword), std::string::npos) << run.out;
  }
}

// A serial pair made by socat: rtcminfo reads one end while the recording is written, again and
// again, to the other.
TEST(SerialSourceTest, StationFromPseudoTerminalPair) {
  std::filesystem::path recording = DataDir() / kRecording;
  if (!std::filesystem::is_regular_file(recording)) GTEST_SKIP() << "no " << recording;
  if (testsupport::RunProgram("/bin/sh", {"-c", "command -v socat"}).status != 0) {
    GTEST_SKIP() << "socat is not installed";
  }
  std::filesystem::path dir = testsupport::FreshDir("serial_pair");
  std::string script =
      "socat pty,raw,echo=0,link=\"$1/a\" pty,raw,echo=0,link=\"$1/b\" & echo $! > \"$1/pid\"; "
      "while [ ! -e \"$1/b\" ] && kill -0 $! 2>/dev/null; do sleep 0.05; done; "
      "(while cat \"$2\"; do sleep 0.2; done) > \"$1/b\" 2>/dev/null; wait";
  std::thread runner([&] {
    testsupport::RunProgram("/bin/sh", {"-c", script, "sh", dir.string(), recording.string()});
  });
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!std::filesystem::exists(dir / "a") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);  // socat gives no other sign that the pair is made
  }
  Outcome run =
      Rtcminfo({"--until-station", "--timeout", "5", "serial://" + (dir / "a").string() + ":9600"});
  std::string pid;
  std::ifstream(dir / "pid") >> pid;
  if (!pid.empty()) testsupport::RunProgram("kill", {pid});
  runner.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(kStationXyz), std::string::npos) << run.out;
}

}  // namespace
}  // namespace rtcminfo
