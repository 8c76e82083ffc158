// Live sources against a scripted caster on the loopback address: the request sent, the answers
// a real caster cannot be made to give (401, malformed chunks, stalls, oversized headers) and the
// masking of passwords.
#include "stream/live_source.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/socket.h"
#include "utils/core/format.h"

namespace stream {
namespace {

using namespace std::chrono_literals;

constexpr char kPassword[] = "s3cret";

struct Script {
  std::string answer;
  bool bytewise = false;     // one byte per write
  bool hold = false;         // after the answer, stay connected until the client closes
  bool read_request = true;  // false: a plain TCP server, which answers at once
};

// Accepts one connection, keeps the request it reads up to its blank line, sends the answer and
// closes (or holds the connection).
class ScriptedCaster {
 public:
  explicit ScriptedCaster(Script script) {
    platform::SocketError error;
    listener_ = platform::Listener::Open(0, error);
    if (!listener_) throw std::runtime_error("listen: " + error.text);
    thread_ = std::thread([this, script = std::move(script)] { Serve(script); });
  }
  ~ScriptedCaster() {
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return listener_->port(); }
  // The request read; valid once the client closed.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve(const Script& script) {
    platform::SocketError error;
    std::unique_ptr<platform::Socket> conn = listener_->Accept(5000, error);
    if (!conn) return;
    char buf[4096];
    while (script.read_request && request_.find("\r\n\r\n") == std::string::npos) {
      int64_t n = conn->Read(buf, sizeof(buf), 5000, error);
      if (n <= 0) return;
      request_.append(buf, static_cast<size_t>(n));
    }
    std::string_view answer = script.answer;
    size_t piece = script.bytewise ? 1 : answer.size();
    for (size_t i = 0; i < answer.size(); i += piece) {
      if (!conn->WriteAll(answer.substr(i, piece), 5000, error)) return;
    }
    while (script.hold && conn->Read(buf, sizeof(buf), 5000, error) > 0) {
    }
  }

  std::unique_ptr<platform::Listener> listener_;
  std::string request_;  // written by the thread, read after it ended
  std::thread thread_;
};

std::string MountUrl(uint16_t port) {
  return "ntrip://user:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(port) + "/MNT";
}

struct Outcome {
  std::string open_error;  // empty when opened
  std::string bytes;       // read until the end or an error
  std::string read_error;  // empty at a clean end
};

Outcome ReadAll(const std::string& url, LiveOptions options) {
  Outcome outcome;
  auto [source, err] = OpenLiveSource(url, options);
  if (!source) {
    outcome.open_error = err.Text();
    return outcome;
  }
  uint8_t buf[7];  // small, so that chunks are given out in pieces
  while (true) {
    utils::Result<size_t> got = source->Read(buf);
    outcome.bytes.append(reinterpret_cast<char*>(buf), got.value);
    if (got.err) outcome.read_error = got.err.Text();
    if (got.value == 0) break;
  }
  return outcome;
}

LiveOptions Options(std::chrono::milliseconds timeout = 5s,
                    std::chrono::milliseconds duration = 0ms) {
  LiveOptions options;
  options.timeout = timeout;
  options.duration = duration;
  options.user_agent = "NTRIP test/1.0";
  return options;
}

TEST(LiveSourceTest, SendsVersion2RequestWithBasicAuthentication) {
  ScriptedCaster caster({"ICY 200 OK\r\n"});
  ReadAll(MountUrl(caster.port()), Options());
  const std::string& request = caster.request();
  EXPECT_EQ(request.rfind("GET /MNT HTTP/1.1\r\n", 0), 0u) << request;
  for (const char* line :
       {"\r\nHost: 127.0.0.1:", "\r\nNtrip-Version: Ntrip/2.0\r\n",
        "\r\nUser-Agent: NTRIP test/1.0\r\n", "\r\nAuthorization: Basic dXNlcjpzM2NyZXQ=\r\n"}) {
    EXPECT_NE(request.find(line), std::string::npos) << line << " missing in " << request;
  }
}

// A user without a password of its own in the name takes the options' password (kept off the
// command line); a password in the name, even an empty one, wins; no user, no authentication.
TEST(LiveSourceTest, PasswordFromTheOptionsForAUserWithoutOne) {
  struct Case {
    std::string userinfo;
    std::string authorization;  // "" for none
  } cases[] = {
      {"user@", "Authorization: Basic dXNlcjpzM2NyZXQ=\r\n"},        // user:s3cret
      {"user:@", "Authorization: Basic dXNlcjo=\r\n"},               // user:
      {"user:other@", "Authorization: Basic dXNlcjpvdGhlcg==\r\n"},  // user:other
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userinfo);
    ScriptedCaster caster({"ICY 200 OK\r\n"});
    LiveOptions options = Options();
    options.password = kPassword;
    ReadAll("ntrip://" + c.userinfo + "127.0.0.1:" + std::to_string(caster.port()) + "/MNT",
            options);
    const std::string& request = caster.request();
    if (c.authorization.empty()) {
      EXPECT_EQ(request.find("Authorization:"), std::string::npos) << request;
    } else {
      EXPECT_NE(request.find("\r\n" + c.authorization), std::string::npos) << request;
    }
  }
}

// Each answer of the scripted caster and what the reader gets of it; the password must appear in
// no message.
TEST(LiveSourceTest, CasterAnswers) {
  const std::string bigHeaders =
      "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
  struct Case {
    const char* what;
    std::string answer;
    Outcome want;
  } cases[] = {
      {"version 1",
       "ICY 200 OK\r\n\xD3\x00\x01",
       {"", "\xD3\x00\x01", "the caster closed the stream"}},
      {"version 2 plain",
       "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\nabc",
       {"", "abc", "the caster closed the stream"}},
      {"chunked",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n5\r\nhello\r\n"
       "C;ext=1\r\n, dear world\r\n0\r\n\r\n",
       {"", "hello, dear world", "the caster closed the stream"}},
      {"chunk size not hex",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n",
       {"", "abc", "malformed chunk"}},
      {"chunk longer than its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n",
       {"", "abc", "malformed chunk"}},
      {"chunk size line without end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(2000, '1'),
       {"", "", "malformed chunk"}},
      {"401",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n",
       {"wrong user or password (401 Unauthorized)", "", ""}},
      {"404", "HTTP/1.1 404 Not Found\r\n\r\n", {"no such mount (404 Not Found)", "", ""}},
      {"version 1 source table",
       "SOURCETABLE 200 OK\r\nSTR;A;B\r\nENDSOURCETABLE\r\n",
       {"no such mount (the caster sent its source table)", "", ""}},
      {"version 2 source table",
       "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\nSTR;A;B\r\n",
       {"no such mount (the caster sent its source table)", "", ""}},
      {"headers too large", bigHeaders, {"caster headers larger than 64 KiB", "", ""}},
      {"not a caster",
       "SSH-2.0-OpenSSH\r\n",
       {"unexpected caster answer \"SSH-2.0-OpenSSH\"", "", ""}},
      {"closed without an answer",
       "",
       {"the caster closed the connection without an answer", "", ""}},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      if (bytewise && c.answer.size() > 1000) continue;
      SCOPED_TRACE(std::string(c.what) + (bytewise ? ", a byte at a time" : ""));
      ScriptedCaster caster({c.answer, bytewise});
      std::string shown = "ntrip://user:***@127.0.0.1:" + std::to_string(caster.port()) + "/MNT";
      Outcome got = ReadAll(MountUrl(caster.port()), Options());
      auto prefixed = [&](const std::string& reason) {
        return reason.empty() ? reason : shown + ": " + reason;
      };
      EXPECT_EQ(got.open_error, prefixed(c.want.open_error));
      EXPECT_EQ(got.bytes, c.want.bytes);
      EXPECT_EQ(got.read_error, prefixed(c.want.read_error));
      EXPECT_EQ((got.open_error + got.read_error).find(kPassword), std::string::npos);
    }
  }
}

// A stream that stops sending fails after the timeout, unless the duration ends it first.
TEST(LiveSourceTest, SilenceEndsByTimeoutOrDuration) {
  {
    ScriptedCaster caster({"ICY 200 OK\r\nab", false, true});
    Outcome got = ReadAll(MountUrl(caster.port()), Options(200ms));
    EXPECT_EQ(got.bytes, "ab");
    EXPECT_EQ(got.read_error, "ntrip://user:***@127.0.0.1:" + std::to_string(caster.port()) +
                                  "/MNT: no data for 0.2 s");
  }
  {
    ScriptedCaster caster({"ICY 200 OK\r\nab", false, true});
    Outcome got = ReadAll(MountUrl(caster.port()), Options(5s, 200ms));
    EXPECT_EQ(got.bytes, "ab");
    EXPECT_EQ(got.read_error, "");
  }
}

// A stop request ends a waiting source without an error; it is polled while the source waits.
TEST(LiveSourceTest, StopRequestEndsTheWait) {
  ScriptedCaster caster({"ICY 200 OK\r\nab", false, true});
  LiveOptions options = Options(5s);
  int polls = 0;
  options.stop_requested = [&polls] { return ++polls >= 3; };
  auto start = std::chrono::steady_clock::now();
  Outcome got = ReadAll(MountUrl(caster.port()), options);
  EXPECT_EQ(got.bytes, "ab");
  EXPECT_EQ(got.read_error, "");
  EXPECT_EQ(polls, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// A TCP peer's close is the end of the input; failures to connect name their cause.
TEST(LiveSourceTest, TcpStreamsAndConnectFailures) {
  ScriptedCaster server({"\xD3raw bytes", false, false, false});
  std::string url = "tcp://127.0.0.1:" + std::to_string(server.port());
  Outcome got = ReadAll(url, Options());
  EXPECT_EQ(got.bytes, "\xD3raw bytes");
  EXPECT_EQ(got.read_error, "");

  uint16_t closedPort;
  {
    platform::SocketError error;
    closedPort = platform::Listener::Open(0, error)->port();
  }
  std::string refused = "tcp://127.0.0.1:" + std::to_string(closedPort);
  EXPECT_EQ(ReadAll(refused, Options()).open_error, refused + ": connection refused");
  EXPECT_EQ(ReadAll("ntrip://u:s3cret@no-such-host.invalid/MNT", Options()).open_error,
            "ntrip://u:***@no-such-host.invalid/MNT: host not found");
}

std::string TableUrl(uint16_t port) {
  return "ntrip://user:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(port) + "/";
}

// The source table as each protocol version sends it, and the answers that are no table: the
// entries read, or the one-line error without the password.
TEST(LiveSourceTest, SourceTables) {
  const std::string table =
      "CAS;caster.example;2101;Example;Op;0;DEU;50.0;8.0;0.0.0.0;0;http://x\r\n"
      "STR;MNT1;Frankfurt;RTCM 3.2;1005(10);2;GPS+GLO;NET;DEU;50.12;8.68;0;0;gen;none;B;N;9600;\r\n"
      "NET;NET;Op;B;N;http://x/ENDSOURCETABLE;none;x;none\r\n"
      "STR;RAW2;Island;RAW;;0;GPS;NET;ISL;+64.10;-21.90;0;0;gen;none;N;N;0;\n";
  const std::vector<SourceTableEntry> entries = {
      {"MNT1", "Frankfurt", "RTCM 3.2", "GPS+GLO", 50.12, 8.68},
      {"RAW2", "Island", "RAW", "GPS", 64.10, -21.90}};
  auto chunked = [](const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); i += 50) {
      std::string piece = body.substr(i, 50);
      out += utils::Sprintf("%x\r\n", piece.size()) + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  const std::string v1 = "SOURCETABLE 200 OK\r\nServer: test\r\nContent-Type: text/plain\r\n\r\n";
  const std::string v2 = "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n";
  struct Case {
    const char* what;
    std::string answer;
    bool hold;  // the caster keeps the connection open after its answer
    std::string error;
  } cases[] = {
      {"version 1", v1 + table + "ENDSOURCETABLE\r\n", false, ""},
      {"version 1, connection held open", v1 + table + "ENDSOURCETABLE\r\n", true, ""},
      {"version 2", v2 + "Content-Type: gnss/sourcetable\r\n\r\n" + table + "ENDSOURCETABLE\r\n",
       false, ""},
      {"version 2 chunked",
       v2 + "Content-Type: gnss/sourcetable\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(table + "ENDSOURCETABLE\r\n"),
       false, ""},
      {"no end line", v1 + table, false, "source table cut off (no ENDSOURCETABLE)"},
      {"chunked, no end line",
       v2 + "Content-Type: gnss/sourcetable\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(table),
       false, "source table cut off (no ENDSOURCETABLE)"},
      {"malformed chunk",
       v2 + "Content-Type: gnss/sourcetable\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", false,
       "malformed chunk"},
      {"latitude not a number",
       v1 + "STR;M;I;RTCM 3;;0;GPS;N;DEU;north;8.0;0\r\nENDSOURCETABLE\r\n", false,
       "malformed source table line 1"},
      {"latitude out of range",
       v1 + table + "STR;M;I;RTCM 3;;0;GPS;N;DEU;91;8.0;0\r\nENDSOURCETABLE\r\n", false,
       "malformed source table line 5"},
      {"too few fields", v1 + "STR;M;I;RTCM 3;;0;GPS;N;DEU;50\r\nENDSOURCETABLE\r\n", false,
       "malformed source table line 1"},
      {"oversized",
       v1 +
           [] {
             std::string lines;
             while (lines.size() <= kMaxSourceTableBytes) lines += std::string(62, 'x') + "\r\n";
             return lines;
           }(),
       true, "source table larger than 4 MiB"},
      {"version 1 stream", "ICY 200 OK\r\n\xD3\x00\x01", false,
       "the caster sent a stream instead of its source table"},
      {"version 2 stream", v2 + "Content-Type: gnss/data\r\n\r\n\xD3\x00\x01", false,
       "the caster sent a stream instead of its source table"},
      {"401", "HTTP/1.1 401 Unauthorized\r\n\r\n", false,
       "wrong user or password (401 Unauthorized)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedCaster caster({c.answer, false, c.hold});
    auto [got, err] = FetchSourceTable(TableUrl(caster.port()), Options());
    std::string shown = "ntrip://user:***@127.0.0.1:" + std::to_string(caster.port()) + "/";
    EXPECT_EQ(err.Text(), c.error.empty() ? "" : shown + ": " + c.error);
    if (c.error.empty()) {
      ASSERT_EQ(got.size(), entries.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].mount, entries[i].mount);
        EXPECT_EQ(got[i].identifier, entries[i].identifier);
        EXPECT_EQ(got[i].format, entries[i].format);
        EXPECT_EQ(got[i].nav_system, entries[i].nav_system);
        EXPECT_EQ(got[i].latitude, entries[i].latitude);
        EXPECT_EQ(got[i].longitude, entries[i].longitude);
      }
    } else {
      EXPECT_TRUE(got.empty());
    }
    EXPECT_EQ(err.Text().find(kPassword), std::string::npos);
    EXPECT_EQ(caster.request().rfind("GET / HTTP/1.1\r\n", 0), 0u) << caster.request();
  }
}

TEST(LiveSourceTest, NamesAndPasswordMasking) {
  struct Case {
    std::string name;
    bool live;
    std::string shown;
    bool valid;
  } cases[] = {
      {"tcp://host:2101", true, "tcp://host:2101", true},
      {"tcp://host", true, "tcp://host", false},
      {"tcp://host:0", true, "tcp://host:0", false},
      {"tcp://host:65536", true, "tcp://host:65536", false},
      {"ntrip://host/MNT", true, "ntrip://host/MNT", true},
      {"ntrip://u:pw@host:2102/MNT", true, "ntrip://u:***@host:2102/MNT", true},
      {"ntrip://u:p@w@host/MNT", true, "ntrip://u:***@host/MNT", true},
      {"ntrip://u@host/MNT", true, "ntrip://u@host/MNT", true},
      {"ntrip://u:pw@host:/MNT", true, "ntrip://u:***@host:/MNT", false},
      {"ntrip://u:pw@host", true, "ntrip://u:***@host", false},
      {"ntrip://[::1]:2101/MNT", true, "ntrip://[::1]:2101/MNT", true},
      {"ntrip://host/A B", true, "ntrip://host/A B", false},
      {"ntrip://host/A\r\nX: y", true, "ntrip://host/A\r\nX: y", false},
      {"file.rtcm3", false, "file.rtcm3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsLiveSource(c.name), c.live);
    EXPECT_EQ(ShownSourceName(c.name), c.shown);
    EXPECT_FALSE(IsSourceTable(c.name));
    if (c.live && !c.valid) {
      EXPECT_EQ(ReadAll(c.name, Options()).open_error, c.shown + ": not a valid source");
    }
  }
  // The table form: not a stream to open, and a mount is no table.
  EXPECT_TRUE(IsSourceTable("ntrip://u:pw@host:2102/"));
  EXPECT_TRUE(IsSourceTable("ntrip://host/"));
  EXPECT_EQ(ReadAll("ntrip://u:pw@host/", Options()).open_error,
            "ntrip://u:***@host/: not a valid source");
  auto [entries, err] = FetchSourceTable("ntrip://u:pw@host/MNT", Options());
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(err.Text(), "ntrip://u:***@host/MNT: not a valid source");
}

}  // namespace
}  // namespace stream
