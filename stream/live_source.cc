/*
 * Reads live data from TCP connections, NTRIP casters and serial ports, and fetches a caster's
 * source table. A source name is parsed into an Address, Connect opens the socket and, for NTRIP,
 * has the request answered before anyone calls Read. From then on Read hands out what is buffered
 * in raw_, decoding chunks if needed, and calls Fill for more when that yields nothing. Once err_
 * or ended_ is set, reading stops for good. Messages use a form of the name with the password
 * masked.
 */
#include "stream/live_source.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/serial_port.h"
#include "platform/socket.h"
#include "utils/core/format.h"

namespace stream {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds what is buffered while the end of the caster's headers has not arrived.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::string_view kTableEnd = "ENDSOURCETABLE";
// Without a line end in this many buffered bytes, a chunk's size line counts as malformed.
constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kSocketRead = 64 * 1024;
constexpr uint16_t kNtripPort = 2101;
constexpr int kSerialBaud = 115200;
// Longest single wait while a stop callback is set, so that a stop is noticed after about 100 ms
// even on a silent line.
constexpr std::chrono::milliseconds kStopPoll{100};

// The parts of a parsed source name. With `ntrip` and `serial` both false it is a plain TCP
// address; a serial address uses `device` and `baud`, the other two `host` and `port`.
struct Address {
  bool ntrip = false;
  bool serial = false;
  std::string device;
  int baud = kSerialBaud;
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::optional<std::string> password;  // none: USER@ without a password of its own
  std::string mount;                    // empty: the source table
};

// substr cuts the count to what is there, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters of `b` as `a` has. The
  // casts keep bytes above 0x7F from reaching tolower as negative values, which is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// HOST:PORT or [V6ADDR]:PORT, the port optional when `default_port` is not 0.
bool ParseHostPort(std::string_view text, uint16_t default_port, Address& addr) {
  std::string_view port;
  if (StartsWith(text, "[")) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets are dropped: "[::1]:2101" gives host "::1" and port 2101.
    addr.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // The last colon starts the port, which is why an IPv6 address needs brackets. With no colon,
    // npos makes the whole text the host.
    size_t colon = text.rfind(':');
    addr.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  if (addr.host.empty()) return false;
  if (port.empty()) {
    addr.port = default_port;
    // A trailing colon with nothing after it, as in "host:", is refused even when there is a
    // default port.
    return default_port != 0 && !StartsWith(text.substr(text.size() - 1), ":");
  }
  // Parsed wider than a port so that the range check sees the real number: 70000 is refused here,
  // although addr.port then holds 4464. Callers drop `addr` on false.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  addr.port = static_cast<uint16_t>(value);
  return ec == std::errc() && end == port.data() + port.size() && value > 0 && value <= 65535;
}

std::optional<Address> ParseAddress(const std::string& name) {
  Address addr;
  std::string_view text = name;
  if (StartsWith(text, "tcp://")) {
    // Default port 0 makes the port mandatory.
    if (!ParseHostPort(text.substr(6), 0, addr)) return std::nullopt;
    return addr;
  }
  if (StartsWith(text, "serial://")) {
    addr.serial = true;
    text.remove_prefix(9);
    size_t colon = text.rfind(':');
    // Digits after the last colon are the baud rate: "/dev/ttyS0:9600" gives device "/dev/ttyS0"
    // and 9600. Any other ending stays part of the device name, and the default rate holds.
    if (colon != std::string_view::npos && colon + 1 < text.size() &&
        std::all_of(text.begin() + colon + 1, text.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      auto [end, ec] =
          std::from_chars(text.data() + colon + 1, text.data() + text.size(), addr.baud);
      // The characters are known to be digits, so this catches a rate too large for an int.
      if (ec != std::errc()) return std::nullopt;
      text = text.substr(0, colon);
    }
    addr.device = std::string(text);
    if (addr.device.empty()) return std::nullopt;
    return addr;
  }
  if (!StartsWith(text, "ntrip://")) return std::nullopt;
  addr.ntrip = true;
  text.remove_prefix(8);
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = text.substr(0, slash);
  addr.mount = std::string(text.substr(slash + 1));
  // Splitting at the last '@' and the first ':' lets a password contain both: "a:b:c@d@host" gives
  // user "a", password "b:c@d" and host "host". ShownSourceName has to split the same way, or it
  // would mask the wrong part.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    addr.user = std::string(userinfo.substr(0, colon));
    // "user:@host" sets an empty password, while "user@host" leaves it unset, and Request then
    // takes the one from the options.
    if (colon != std::string_view::npos) addr.password = std::string(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  // The mount goes into the request line: no blank or control byte may end it early.
  if (std::any_of(addr.mount.begin(), addr.mount.end(),
                  [](char c) { return static_cast<uint8_t>(c) <= 0x20 || c == 0x7F; }) ||
      !ParseHostPort(authority, kNtripPort, addr)) {
    return std::nullopt;
  }
  return addr;
}

std::string Base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Three bytes form one 24-bit group, written as four 6-bit digits: "a:b" gives "YTpi". Missing
    // bytes count as zero bits and their digits become '=', so "a:" gives "YTo=".
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// Negative durations become 0, and long ones stop at 2^30 ms (about 12 days), which fits an int.
int Millis(std::chrono::milliseconds d) {
  return static_cast<int>(std::clamp<int64_t>(d.count(), 0, 1 << 30));
}

// %g drops trailing zeros: 1500 ms gives "1.5 s", 10000 ms gives "10 s".
std::string Seconds(std::chrono::milliseconds d) {
  return utils::Sprintf("%g s", static_cast<double>(d.count()) / 1000.0);
}

// Reads a connected socket or an open serial port; for NTRIP, first the caster's answer, then the
// stream with chunked transfer decoding when the answer asked for it.
class SocketSource : public ByteSource {
 public:
  SocketSource(std::string name, std::unique_ptr<platform::Socket> socket,
               std::unique_ptr<platform::SerialPort> serial, const LiveOptions& options,
               bool close_is_error)
      : name_(std::move(name)),
        socket_(std::move(socket)),
        serial_(std::move(serial)),
        timeout_(options.timeout),
        stop_requested_(options.stop_requested),
        close_is_error_(close_is_error) {
    // A duration of 0 leaves end_ unset, meaning no time limit. The clock starts at construction,
    // so for NTRIP the wait for the caster's answer counts too.
    if (options.duration.count() > 0) end_ = Clock::now() + options.duration;
  }

  utils::Result<size_t> Read(std::span<uint8_t> buf) override {
    while (!err_ && !ended_) {
      // Both calls give 0 when the buffer holds nothing to hand out. `buf` must not be empty,
      // since 0 would then come back whatever is buffered.
      size_t n = chunked_ ? Dechunk(buf) : Take(buf, raw_.size());
      if (n > 0) return {n, {}};
      // Dechunk may itself have found the end or an error, in which case waiting for more bytes
      // would be wrong.
      if (!err_ && !ended_) Fill();
    }
    return {0, err_};
  }
  const std::string& Name() const override { return name_; }

  // Sends the request for `addr`'s mount (its source table when the mount is empty) and reads the
  // caster's answer up to the stream or the table; the reason when that fails.
  utils::Error Request(const Address& addr, const LiveOptions& options) {
    // Set before the answer is read: ReadAnswer, Dechunk and Fill judge what they receive by
    // whether a table was asked for.
    table_ = addr.mount.empty();
    std::string request =
        "GET /" + addr.mount + " HTTP/1.1\r\nHost: " + addr.host + ":" + std::to_string(addr.port) +
        "\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: " + options.user_agent + "\r\n";
    if (!addr.user.empty()) {
      // A password in the address, even an empty one, wins over the one in the options.
      const std::string& password = addr.password ? *addr.password : options.password;
      request += "Authorization: Basic " + Base64(addr.user + ":" + password) + "\r\n";
    }
    request += "Connection: close\r\n\r\n";
    platform::SocketError sockErr;
    if (!socket_->WriteAll(request, Millis(timeout_), sockErr)) {
      return utils::Errorf("%s: %s", name_, sockErr.text);
    }
    return ReadAnswer();
  }

 private:
  utils::Error Fail(const std::string& reason) { return utils::Error::New(name_ + ": " + reason); }

  // Judges the status line as soon as it is complete and buffers more until then. Bytes received
  // beyond the answer stay in raw_, where Read finds them as the first of the stream.
  utils::Error ReadAnswer() {
    while (true) {
      size_t lineEnd = raw_.find("\r\n");
      if (lineEnd != std::string::npos) {
        std::string_view status = std::string_view(raw_).substr(0, lineEnd);
        // This answer can be followed directly by stream data, so it is accepted without waiting
        // for the blank line that ends HTTP headers.
        if (StartsWith(status, "ICY 200")) {
          if (table_) return Fail("the caster sent a stream instead of its source table");
          raw_.erase(0, lineEnd + 2);
          if (StartsWith(raw_, "\r\n")) raw_.erase(0, 2);
          streaming_ = true;
          return {};
        }
        bool sourceTable = StartsWith(status, "SOURCETABLE");
        // A caster that answers a request for a mount with its table does not offer that mount.
        if (sourceTable && !table_) {
          return Fail("no such mount (the caster sent its source table)");
        }
        if (!sourceTable && !StartsWith(status, "HTTP/1.")) {
          return Fail("unexpected caster answer \"" + std::string(status.substr(0, 200)) + "\"");
        }
        size_t end = raw_.find("\r\n\r\n");
        if (end != std::string::npos) return ReadHeaders(end, sourceTable);
      }
      if (raw_.size() > kMaxHeaderBytes) return Fail("caster headers larger than 64 KiB");
      Fill();
      // err_ was set by Fill and already carries the source name.
      if (err_) return err_;
      if (ended_) return Fail("the caster closed the connection without an answer");
    }
  }

  // The status line and header fields that end at `end`; `sourceTable`: a version-1 source table
  // ("SOURCETABLE 200 OK"), else an HTTP answer.
  utils::Error ReadHeaders(size_t end, bool sourceTable) {
    // The end of the headers can arrive in the same read that passes the limit, so ReadAnswer's
    // own check may not have run.
    if (end > kMaxHeaderBytes) return Fail("caster headers larger than 64 KiB");
    std::string_view head = std::string_view(raw_).substr(0, end);
    size_t lineEnd = head.find("\r\n");
    std::string_view status = head.substr(0, lineEnd);
    // The code follows "SOURCETABLE " (12 characters) or "HTTP/1.1 " (9). The min keeps substr
    // from throwing when the status line is shorter than that.
    std::string_view code =
        status.substr(std::min(status.size(), sourceTable ? size_t{12} : size_t{9}), 3);
    if (code == "401") return Fail("wrong user or password (401 Unauthorized)");
    if (code == "404" && !table_) return Fail("no such mount (404 Not Found)");
    if (code != "200") {
      return Fail("unexpected caster answer \"" + std::string(status.substr(0, 200)) + "\"");
    }
    // lineEnd is the line break before the next field. `head` stops short of the final break, so
    // for the last field `next` is npos: substr then runs to the end of `head`, and the loop
    // stops.
    while (lineEnd != std::string_view::npos && lineEnd < head.size()) {
      size_t next = head.find("\r\n", lineEnd + 2);
      std::string_view line = head.substr(lineEnd + 2, next - (lineEnd + 2));
      lineEnd = next;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view field = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (EqualNoCase(field, "Transfer-Encoding") && EqualNoCase(value, "chunked")) chunked_ = true;
      if (EqualNoCase(field, "Content-Type")) {
        // Plain text counts as a table only when one was asked for; otherwise a mount sent with
        // that type would be reported as missing.
        sourceTable = sourceTable || EqualNoCase(value, "gnss/sourcetable") ||
                      (table_ && StartsWith(value, "text/plain"));
      }
    }
    if (sourceTable && !table_) return Fail("no such mount (the caster sent its source table)");
    if (!sourceTable && table_) return Fail("the caster sent a stream instead of its source table");
    // The 4 is the blank line's "\r\n\r\n". `head` and the views cut from it point into raw_, so
    // this erase has to follow their last use.
    raw_.erase(0, end + 4);
    streaming_ = true;
    return {};
  }

  // Moves up to `limit` buffered bytes to `buf`.
  size_t Take(std::span<uint8_t> buf, size_t limit) {
    size_t n = std::min({buf.size(), raw_.size(), limit});
    std::memcpy(buf.data(), raw_.data(), n);
    raw_.erase(0, n);
    return n;
  }

  // The next decoded bytes from the buffered chunked data; 0 when more raw bytes are needed.
  size_t Dechunk(std::span<uint8_t> buf) {
    // Where decoding stands is kept in chunk_left_ and chunk_crlf_, so the input may break off at
    // any byte. For "4\r\nabcd\r\n" and a 3-byte `buf`, the calls give "abc", then "d"; the call
    // after that skips the line end and looks for the next size.
    while (true) {
      if (chunk_left_ > 0) {
        // With raw_ empty this takes 0 bytes and chunk_left_ stays as it is, which tells Read to
        // fill the buffer.
        size_t n = Take(buf, chunk_left_);
        chunk_left_ -= n;
        chunk_crlf_ = chunk_left_ == 0;
        return n;
      }
      if (chunk_crlf_) {
        if (raw_.size() < 2) return 0;
        if (!StartsWith(raw_, "\r\n")) return Malformed();
        raw_.erase(0, 2);
        chunk_crlf_ = false;
      }
      size_t lineEnd = raw_.find("\r\n");
      // An incomplete size line is left in raw_ and looked at again after the next Fill.
      if (lineEnd == std::string::npos) return raw_.size() > kMaxChunkLine ? Malformed() : 0;
      std::string_view size = std::string_view(raw_).substr(0, lineEnd);
      // A chunk extension after ';' is ignored: "1A;x=y" is a chunk of 26 bytes.
      size = size.substr(0, size.find(';'));
      uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(size.data(), size.data() + size.size(), value, 16);
      // The whole field must be hexadecimal digits; a blank, a sign or a value beyond 64 bits is
      // refused.
      if (size.empty() || ec != std::errc() || ptr != size.data() + size.size()) {
        return Malformed();
      }
      raw_.erase(0, lineEnd + 2);
      // The zero-size chunk ends the body. That is the normal end of a table, but a mount's stream
      // is expected to go on, so there it is an error.
      if (value == 0) {
        if (table_) {
          ended_ = true;
        } else {
          err_ = Fail("the caster closed the stream");
        }
        return 0;
      }
      chunk_left_ = value;
    }
  }

  // Gives 0 so that Dechunk can return it directly; Read then stops on err_.
  size_t Malformed() {
    err_ = Fail("malformed chunk");
    return 0;
  }

  // Appends the next bytes of the socket to raw_, or sets ended_ or err_.
  void Fill() {
    // Set anew in each call, so the timeout measures silence since this wait began, not the whole
    // connection.
    Clock::time_point silentUntil = Clock::now() + timeout_;
    while (true) {
      // A requested stop is a clean end without an error, like the end of the duration below.
      if (stop_requested_ && stop_requested_()) {
        ended_ = true;
        return;
      }
      Clock::time_point now = Clock::now();
      if (end_ && now >= *end_) {
        ended_ = true;
        return;
      }
      // Waits for whichever comes first, the silence limit or the end of the duration.
      Clock::time_point until = std::min(silentUntil, end_.value_or(silentUntil));
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      if (stop_requested_) wait = std::min(wait, kStopPoll);
      char piece[kSocketRead];
      platform::SocketError sockErr;
      int64_t got;
      if (serial_) {
        got = serial_->Read(piece, sizeof(piece), Millis(wait), sockErr.text);
        // For the serial port 0 bytes means that the wait ran out, while for a socket it means
        // that the peer closed. Mapping it to a timeout lets the code below treat both alike.
        if (got == 0) {
          got = -1;
          sockErr.failure = platform::SocketFailure::kTimedOut;
        } else if (got < 0) {
          sockErr.failure = platform::SocketFailure::kOther;
        }
      } else {
        got = socket_->Read(piece, sizeof(piece), Millis(wait), sockErr);
      }
      if (got > 0) {
        raw_.append(piece, static_cast<size_t>(got));
      } else if (got == 0) {
        // Before the answer is complete, a close just ends the input and ReadAnswer words the
        // error. A table or a plain TCP stream may end this way too.
        if (close_is_error_ && streaming_ && !table_) {
          err_ = Fail("the caster closed the stream");
        } else {
          ended_ = true;
        }
      } else if (sockErr.failure != platform::SocketFailure::kTimedOut) {
        err_ = Fail(sockErr.text);
      } else if (Clock::now() < silentUntil || (end_ && Clock::now() >= *end_)) {
        // A pause to poll stop_requested_ or reach end_, checked above: the duration's end wins
        // over a silence that ran out at the same time.
        continue;
      } else {
        err_ = Fail("no data for " + Seconds(timeout_));
      }
      return;
    }
  }

  std::string name_;
  std::unique_ptr<platform::Socket> socket_;  // null for a serial port
  std::unique_ptr<platform::SerialPort> serial_;
  std::chrono::milliseconds timeout_;
  std::function<bool()> stop_requested_;
  // Unset when there is no time limit.
  std::optional<Clock::time_point> end_;
  // True for NTRIP, false for plain TCP and serial ports.
  bool close_is_error_;
  bool table_ = false;      // the source table was asked for
  bool streaming_ = false;  // the caster's answer was read
  std::string raw_;         // received, not yet given out
  bool chunked_ = false;
  // Bytes of the current chunk not yet handed out; at 0 a line end or a size line comes next.
  uint64_t chunk_left_ = 0;
  bool chunk_crlf_ = false;  // a chunk's data ended; its line end comes next
  // A clean end: Read gives 0 without an error from then on.
  bool ended_ = false;
  utils::Error err_;
};

// Connects to `addr` and, for NTRIP, sends the request and reads the caster's answer.
utils::Result<std::unique_ptr<SocketSource>> Connect(const std::string& shown, const Address& addr,
                                                     const LiveOptions& options) {
  platform::SocketError sockErr;
  std::unique_ptr<platform::Socket> socket =
      platform::Socket::Connect(addr.host, addr.port, Millis(options.timeout), sockErr);
  if (!socket) {
    return {nullptr, utils::Error::New(shown + ": " +
                                       (sockErr.failure == platform::SocketFailure::kTimedOut
                                            ? "no answer within " + Seconds(options.timeout)
                                            : sockErr.text))};
  }
  // Built before the request is sent, because Request uses the source's own buffer, timeout and
  // stop callback.
  auto source =
      std::make_unique<SocketSource>(shown, std::move(socket), nullptr, options, addr.ntrip);
  if (addr.ntrip) {
    if (utils::Error refused = source->Request(addr, options)) return {nullptr, refused};
  }
  return {std::move(source), utils::Error()};
}

// A number from a table field (the whole field, a sign allowed) in [least, most].
bool ParseDegrees(std::string_view field, double least, double most, double& value) {
  // from_chars accepts '-' but not '+', so a plus is removed first. "+-5" keeps its plus and
  // therefore fails.
  if (StartsWith(field, "+") && !StartsWith(field, "+-")) field.remove_prefix(1);
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return !field.empty() && ec == std::errc() && end == field.data() + field.size() &&
         value >= least && value <= most;
}

// The STR entries of the source table `text` (up to its end line) appended to `entries`; returns
// 0, or the number of the first malformed STR line. Other lines (CAS, NET, comments) are skipped.
size_t ParseSourceTable(std::string_view text, std::vector<SourceTableEntry>& entries) {
  size_t lineNumber = 0;
  while (!text.empty()) {
    // Counted before other lines are skipped, so the number returned is the line's place in the
    // whole table, starting at 1.
    ++lineNumber;
    size_t lineEnd = text.find('\n');
    std::string_view line = text.substr(0, lineEnd);
    text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
    // Lines may end in "\n" or "\r\n".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!StartsWith(line, "STR;")) continue;
    std::vector<std::string_view> fields;
    while (true) {
      size_t semicolon = line.find(';');
      // Empty fields are kept, so that later ones hold their positions: "STR;M1;;X" gives four.
      fields.push_back(line.substr(0, semicolon));
      if (semicolon == std::string_view::npos) break;
      line.remove_prefix(semicolon + 1);
    }
    // STR;mount;identifier;format;format-details;carrier;nav-system;network;country;latitude;
    // longitude;...
    SourceTableEntry entry;
    // Field 10, the longitude, is the last one needed, hence at least 11. Longitudes may be
    // written as -180 to 180 or as 0 to 360.
    if (fields.size() < 11 || fields[1].empty() ||
        !ParseDegrees(fields[9], -90, 90, entry.latitude) ||
        !ParseDegrees(fields[10], -180, 360, entry.longitude)) {
      return lineNumber;
    }
    entry.mount = fields[1];
    entry.identifier = fields[2];
    entry.format = fields[3];
    entry.nav_system = fields[6];
    entries.push_back(std::move(entry));
  }
  return 0;
}

}  // namespace

bool IsLiveSource(const std::string& name) {
  return StartsWith(name, "tcp://") || StartsWith(name, "ntrip://") ||
         StartsWith(name, "serial://");
}

bool IsSourceTable(const std::string& name) {
  std::optional<Address> addr = ParseAddress(name);
  return addr && addr->ntrip && addr->mount.empty();
}

std::string ShownSourceName(const std::string& name) {
  if (!StartsWith(name, "ntrip://")) return name;
  size_t authorityEnd = name.find('/', 8);
  size_t at = name.rfind('@', authorityEnd);
  if (at == std::string::npos || at < 8) return name;
  size_t colon = name.find(':', 8);
  if (colon > at) return name;
  return name.substr(0, colon + 1) + "***" + name.substr(at);
}

utils::Result<std::unique_ptr<ByteSource>> OpenLiveSource(const std::string& name,
                                                          const LiveOptions& options) {
  std::string shown = ShownSourceName(name);
  std::optional<Address> addr = ParseAddress(name);
  // An address without a mount names a source table, which FetchSourceTable reads instead.
  if (!addr || (addr->ntrip && addr->mount.empty())) {
    return {nullptr, utils::Error::New(shown + ": not a valid source")};
  }
  if (addr->serial) {
    std::string error;
    std::unique_ptr<platform::SerialPort> port =
        platform::SerialPort::Open(addr->device, addr->baud, error);
    if (!port) return {nullptr, utils::Error::New(shown + ": " + error)};
    return {std::make_unique<SocketSource>(shown, nullptr, std::move(port), options, false),
            utils::Error()};
  }
  utils::Result<std::unique_ptr<SocketSource>> connected = Connect(shown, *addr, options);
  return {std::move(connected.value), connected.err};
}

utils::Result<std::vector<SourceTableEntry>> FetchSourceTable(const std::string& name,
                                                              const LiveOptions& options) {
  std::string shown = ShownSourceName(name);
  if (!IsSourceTable(name)) return {{}, utils::Error::New(shown + ": not a valid source")};
  LiveOptions tableOptions = options;
  // Removes the time limit meant for streams; the silence timeout still applies.
  tableOptions.duration = std::chrono::milliseconds(0);
  utils::Result<std::unique_ptr<SocketSource>> connected =
      Connect(shown, *ParseAddress(name), tableOptions);
  if (connected.err) return {{}, connected.err};
  std::string text;
  std::vector<uint8_t> buf(kSocketRead);
  while (true) {
    utils::Result<size_t> got = connected.value->Read(buf);
    if (got.err) return {{}, got.err};
    // The end marker may be split between two reads, so the search goes back by its length of 14:
    // with 100 bytes held it starts at 86.
    size_t searchFrom = text.size() - std::min(text.size(), kTableEnd.size());
    text.append(reinterpret_cast<const char*>(buf.data()), got.value);
    // The end line ends the table even when the caster keeps the connection open.
    size_t end = text.find(kTableEnd, searchFrom);
    // The marker counts only at the start of a line; elsewhere, such as inside an entry's text, it
    // is passed over.
    while (end != std::string::npos && end > 0 && text[end - 1] != '\n') {
      end = text.find(kTableEnd, end + 1);
    }
    if (end != std::string::npos) {
      text.resize(end);
      break;
    }
    if (text.size() > kMaxSourceTableBytes) {
      return {{}, utils::Error::New(shown + ": source table larger than 4 MiB")};
    }
    if (got.value == 0) {
      return {{}, utils::Error::New(shown + ": source table cut off (no ENDSOURCETABLE)")};
    }
  }
  std::vector<SourceTableEntry> entries;
  // One malformed entry refuses the whole table; the entries read before it are dropped.
  size_t malformedLine = ParseSourceTable(text, entries);
  if (malformedLine > 0) {
    return {{}, utils::Errorf("%s: malformed source table line %d", shown, malformedLine)};
  }
  return {std::move(entries), utils::Error()};
}

}  // namespace stream
