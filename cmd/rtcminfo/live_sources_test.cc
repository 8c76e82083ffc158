// rtcminfo against a real NTRIP caster and TCP server (RTKLIB's str2str on the loopback address,
// fed a recording again and again through its standard input), a serial pair made by socat, and
// an in-test caster for the source tables the real one cannot serve.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "cmd/rtcminfo/rtcminfo_job.h"
#include "gis/tools.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "testsupport/rtcm_encoder.h"
#include "testsupport/run_program.h"
#include "utils/core/format.h"

namespace rtcminfo {
namespace {

using namespace std::chrono_literals;

// A recording with a 1005 station message, and that station's position as rtcminfo prints it.
constexpr char kRecording[] = "testglo.rtcm3";
constexpr char kStationXyz[] = "-3869297.5138    3436571.3345    3717369.3757";
constexpr char kPassword[] = "pa55word";
// The source-table entry str2str is given for MNT: a position 8152.2 m from the station (table
// latitude 35.8, longitude 138.4; the station at 35.872988846, 138.389665471).
constexpr char kTableEntry[] =
    "Test Ident;RTCM 3.2;1005(10);2;GPS+GLO;NET;JPN;35.8;138.4;0;0;gen;none;B;N;9600;";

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
        "(while cat \"$1\"; do sleep 0.2; done) | exec str2str -out "
        "\"ntripc://user:$2@:$3/MNT:$6\" "
        "-out \"tcpsvr://:$4\" 2>/dev/null & echo $! > \"$5\"; wait";
    runner_ = std::thread([=, this] {
      testsupport::RunProgram("/bin/sh", {"-c", script, "sh", recording.string(), kPassword,
                                          std::to_string(caster_port_), std::to_string(tcp_port_),
                                          pid_file_.string(), kTableEntry});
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
  std::string MountOfUserWithoutPassword(const std::string& mount) const {
    return "ntrip://user@127.0.0.1:" + std::to_string(caster_port_) + "/" + mount;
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

// A user named without a password takes it from NTRIP_PASSWORD, which keeps it off the process
// list (the built program, as a user runs it).
TEST_F(LiveSourcesTest, PasswordFromTheEnvironment) {
  const std::string source = server_->MountOfUserWithoutPassword("MNT");
  for (const std::string& password : {std::string(kPassword), "wrong-" + std::string(kPassword)}) {
    SCOPED_TRACE(password);
    testsupport::ProgramResult run = testsupport::RunProgram(
        "/bin/sh", {"-c", "NTRIP_PASSWORD=\"$2\" exec \"$0\" --until-station --timeout 5 \"$1\"",
                    std::filesystem::absolute(RTCMINFO_BINARY).string(), source, password});
    if (password == kPassword) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find(kStationXyz), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err,
                "rtcminfo: " + source + ": the caster closed the connection without an answer\n");
    }
    EXPECT_EQ((run.out + run.err).find(kPassword), std::string::npos) << run.out << run.err;
  }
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

// The real caster's source table (version 1, "SOURCETABLE 200 OK") lists the mount with the
// position it was given; visiting the mount finds the station and its distance from there.
TEST_F(LiveSourcesTest, SourceTableOfTheCaster) {
  std::string table = server_->Mount(kPassword, "");
  Outcome list = Rtcminfo({"--timeout", "5", table});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "input " + server_->Mount("***", "") +
                          "\n  source table\n    mount MNT  identifier \"Test Ident\"  format "
                          "\"RTCM 3.2\"  systems \"GPS+GLO\"  lat 35.8  lon 138.4\n");
  Outcome visit = Rtcminfo({"--until-station", "--timeout", "5", table});
  EXPECT_EQ(visit.status, 0) << visit.err;
  EXPECT_NE(visit.out.find("      station 0  arp xyz -3869297.5138 3436571.3345 3717369.3757  "),
            std::string::npos)
      << visit.out;
  EXPECT_NE(visit.out.find("      distance 8152.2 m (horizontal, from the table's latitude and "
                           "longitude)\n"),
            std::string::npos)
      << visit.out;
  Outcome json = Rtcminfo({"--json", "--until-station", "--timeout", "5", table});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(R"("latitude":35.8,"longitude":138.4,"station":{"id":0,)"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("distance_m":8152.2})"), std::string::npos) << json.out;
  for (const Outcome* run : {&list, &visit, &json}) {
    EXPECT_EQ((run->out + run->err).find(kPassword), std::string::npos) << run->out;
  }
}

// A caster on the loopback address for what str2str cannot be made to do: it answers each request
// by its path (404 for an unknown one), one connection at a time, until destroyed.
class PathCaster {
 public:
  struct Answer {
    std::string bytes;
    bool hold = false;  // stay connected, silent, until the client closes
  };
  using Answers = std::map<std::string, Answer>;
  explicit PathCaster(Answers answers) : answers_(std::move(answers)) {
    platform::SocketError error;
    listener_ = platform::Listener::Open(0, error);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PathCaster() {
    stop_ = true;
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "ntrip://user:" + std::string(kPassword) +
           "@127.0.0.1:" + std::to_string(listener_->port()) + path;
  }
  std::string ShownUrl(const std::string& path) const {
    return "ntrip://user:***@127.0.0.1:" + std::to_string(listener_->port()) + path;
  }
  std::vector<std::string> Requested() {
    std::lock_guard<std::mutex> lock(mu_);
    return requested_;
  }

 private:
  void Serve() {
    while (!stop_) {
      platform::SocketError error;
      std::unique_ptr<platform::Socket> conn = listener_->Accept(50, error);  // polls stop_
      if (!conn) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        int64_t n = conn->Read(buf, sizeof(buf), 5000, error);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      size_t pathEnd = request.find(' ', 4);
      std::string path = request.substr(4, pathEnd == std::string::npos ? 0 : pathEnd - 4);
      {
        std::lock_guard<std::mutex> lock(mu_);
        requested_.push_back(path);
      }
      auto it = answers_.find(path);
      Answer answer = it != answers_.end() ? it->second : Answer{"HTTP/1.1 404 Not Found\r\n\r\n"};
      if (!conn->WriteAll(answer.bytes, 5000, error)) continue;
      while (answer.hold && conn->Read(buf, sizeof(buf), 5000, error) > 0) {
      }
    }
  }

  const Answers answers_;
  std::unique_ptr<platform::Listener> listener_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requested_;  // guarded by mu_
  std::thread thread_;
};

std::string StationFrameAt(int id, double lat, double lng, double h) {
  gis::Xyz p = gis::Pos2Ecef(lat, lng, h);
  testsupport::Bytes frame = testsupport::StationFrame({1005, id, 0, 0b1101, p.x, p.y, p.z});
  return std::string(frame.begin(), frame.end());
}

std::string Chunk(const std::string& data) {
  return utils::Sprintf("%x\r\n", data.size()) + data + "\r\n";
}

// The number after "distance " in the lines of `mount` in a text report; -1 when there is none.
double ShownDistance(const std::string& report, const std::string& mount) {
  size_t at = report.find("    mount " + mount + " ");
  if (at == std::string::npos) return -1;
  size_t next = report.find("    mount ", at + 1);
  size_t distance = report.find("      distance ", at);
  if (distance == std::string::npos || distance > next) return -1;
  return std::stod(report.substr(distance + 15));
}

// A version-2 caster with a chunked table of several mounts: each RTCM 3 mount is visited in
// turn (the RAW one not), the failing ones give their one-line errors and the others go on, and
// each station's distance from its table position shows.
TEST(SourceTableVisitTest, EveryRtcm3MountInTurn) {
  std::string table =
      "STR;FAR;Far;rtcm 3.2;1005(10);2;GPS;NET;DEU;10.0;11.0;0;0;gen;none;B;N;9600;\r\n"
      "STR;RAW;Raw;RAW;;2;GPS;NET;DEU;48.0;11.0;0;0;gen;none;B;N;9600;\r\n"
      "STR;LOCKED;Locked;RTCM3;;2;GPS;NET;DEU;48.0;11.0;0;0;gen;none;B;N;9600;\r\n"
      "STR;CUT;Cut;RTCM 3.1;;2;GPS;NET;DEU;48.0;11.0;0;0;gen;none;B;N;9600;\r\n"
      "STR;QUIET;Quiet;RTCM 3;;2;GPS;NET;DEU;48.0;11.0;0;0;gen;none;B;N;9600;\r\n"
      "STR;NEAR;Near;RTCM 3.3;1005(10);2;GPS+GLO;NET;DEU;48.0;11.0;0;0;gen;none;B;N;9600;\r\n"
      "ENDSOURCETABLE\r\n";
  const std::string v2 =
      "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n";
  PathCaster caster({
      {"/",
       {v2 + "Content-Type: gnss/sourcetable\r\n\r\n" + Chunk(table.substr(0, 100)) +
        Chunk(table.substr(100)) + "0\r\n\r\n"}},
      {"/FAR", {"ICY 200 OK\r\n" + StationFrameAt(11, 48.0, 11.0, 500)}},
      {"/LOCKED", {"HTTP/1.1 401 Unauthorized\r\n\r\n"}},
      {"/CUT", {"ICY 200 OK\r\n\xD3\x00"}},
      {"/QUIET", {"ICY 200 OK\r\n", true}},
      {"/NEAR",
       {v2 + "Content-Type: gnss/data\r\n\r\n" + Chunk(StationFrameAt(12, 48.01, 11.0, 500)) +
        "0\r\n\r\n"}},
  });
  Outcome run = Rtcminfo({"--until-station", "--timeout", "0.5", caster.Url("/")});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "rtcminfo: " + caster.ShownUrl("/LOCKED") +
                         ": wrong user or password (401 Unauthorized)\n"
                         "rtcminfo: " +
                         caster.ShownUrl("/CUT") +
                         ": the caster closed the stream\n"
                         "rtcminfo: " +
                         caster.ShownUrl("/QUIET") + ": no station within 0.5 s\n");
  EXPECT_EQ(caster.Requested(),
            (std::vector<std::string>{"/", "/FAR", "/LOCKED", "/CUT", "/QUIET", "/NEAR"}));
  // 0.01 degree along the meridian at 48.005 degrees: the radius of curvature M times the angle;
  // the stations' heights (500 m) are left out.
  double a = 6378137, e2 = 6.69437999014e-3, phi = 48.005 * std::numbers::pi / 180;
  double meridian = a * (1 - e2) / std::pow(1 - e2 * std::sin(phi) * std::sin(phi), 1.5);
  EXPECT_NEAR(ShownDistance(run.out, "NEAR"), meridian * 0.01 * std::numbers::pi / 180, 0.1)
      << run.out;
  // 38 degrees of the meridian, about 4212 km.
  EXPECT_NEAR(ShownDistance(run.out, "FAR"), 4212e3, 20e3) << run.out;
  EXPECT_EQ(ShownDistance(run.out, "RAW"), -1) << run.out;
  EXPECT_NE(
      run.out.find("    mount RAW  identifier \"Raw\"  format \"RAW\"  systems \"GPS\"  lat 48  "
                   "lon 11\n    mount LOCKED"),
      std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find("      error " + caster.ShownUrl("/CUT") + ": the caster closed the stream\n"),
      std::string::npos)
      << run.out;

  Outcome json = Rtcminfo({"--json", "--until-station", "--timeout", "0.5", caster.Url("/")});
  EXPECT_EQ(json.status, 2);
  EXPECT_NE(json.out.find(R"({"mount":"RAW","identifier":"Raw","format":"RAW","systems":"GPS",)"
                          R"("latitude":48,"longitude":11},)"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("station":null,"distance_m":null,"error":")" +
                          caster.ShownUrl("/LOCKED") + R"(: wrong user or password)"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("station":{"id":12,)"), std::string::npos) << json.out;
  for (const Outcome* r : {&run, &json}) {
    EXPECT_EQ((r->out + r->err).find(kPassword), std::string::npos) << r->out << r->err;
  }
}

// A table that cannot be read is the input's one error line and status 2; a table without an
// RTCM 3 mount holds no station (status 1) when visited and is a success when only listed.
TEST(SourceTableVisitTest, TableFailuresAndNoRtcm3Mount) {
  std::string oversized = "SOURCETABLE 200 OK\r\n\r\n";
  while (oversized.size() <= stream::kMaxSourceTableBytes + 100) {
    oversized += "STR;M;I;RTCM 3.2;;2;GPS;NET;DEU;48.0;11.0;0;0;gen;none;B;N;9600;\r\n";
  }
  struct Case {
    std::string answer;
    std::string error;
  } cases[] = {
      {oversized, "source table larger than 4 MiB"},
      {"ICY 200 OK\r\n\xD3\x00", "the caster sent a stream instead of its source table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    PathCaster caster(PathCaster::Answers{{"/", {c.answer}}});
    Outcome run = Rtcminfo({"--until-station", caster.Url("/")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "rtcminfo: " + caster.ShownUrl("/") + ": " + c.error + "\n");
    EXPECT_EQ(run.out, "input " + caster.ShownUrl("/") + "\n  error " + caster.ShownUrl("/") +
                           ": " + c.error + "\n  source table none\n");
  }
  PathCaster caster(PathCaster::Answers{
      {"/",
       {"SOURCETABLE 200 OK\r\n\r\nSTR;RAW;Raw;RAW;;2;GPS;NET;DEU;48.0;11.0;0\r\n"
        "ENDSOURCETABLE\r\n"}}});
  EXPECT_EQ(Rtcminfo({"--until-station", caster.Url("/")}).status, 1);
  EXPECT_EQ(Rtcminfo({caster.Url("/")}).status, 0);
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
