// Live byte sources: a TCP stream, an NTRIP caster's mountpoint (protocol versions 1 and 2) and a
// serial port; and a caster's source table.
#ifndef STREAM_LIVE_SOURCE_H_
#define STREAM_LIVE_SOURCE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stream/byte_source.h"

namespace stream {

struct LiveOptions {
  // Bounds connecting and every silence of the source; on expiry the source ends with an error.
  std::chrono::milliseconds timeout{30000};
  // After this long (counted from opening) the source ends without an error; zero: no limit.
  std::chrono::milliseconds duration{0};
  std::string user_agent;  // "NTRIP PROGRAM/VERSION", sent to casters
  // The password for an ntrip:// source that names a user without one (USER@HOST): the way to
  // keep a password off the command line, which every user of the machine can read.
  std::string password;
  // Polled at least every 100 ms while the source waits for bytes; true ends the source without
  // an error. Unset: never.
  std::function<bool()> stop_requested;
};

// True when `name` is of the forms tcp://HOST:PORT, ntrip://[USER[:PASSWORD]@]HOST[:PORT]/MOUNT,
// ntrip://[USER[:PASSWORD]@]HOST[:PORT]/ (the caster's source table) or serial://DEVICE[:BAUD]
// (115200 baud by default).
bool IsLiveSource(const std::string& name);

// True when `name` is an ntrip:// form without a mount: the caster's source table.
bool IsSourceTable(const std::string& name);

// `name` with the password of an ntrip:// form replaced by "***": the only form of a source's
// name that may appear in a message or report.
std::string ShownSourceName(const std::string& name);

// Opens the serial port, or connects to the source `name` and, for NTRIP, asks for its mountpoint
// and checks the answer. On failure returns null with the error, one line "SHOWN-NAME: REASON",
// REASON one of "not a valid source", "host not found", "connection refused", "no answer within N
// s", "wrong user or password (401 Unauthorized)", "no such mount (404 Not Found)", "no such mount
// (the caster sent its source table)", "caster headers larger than 64 KiB", "unexpected caster
// answer "LINE"". Reading fails with "SHOWN-NAME: no data for N s", "SHOWN-NAME: the caster closed
// the stream" (NTRIP only; a TCP peer's close is the end) or "SHOWN-NAME: malformed chunk".
utils::Result<std::unique_ptr<ByteSource>> OpenLiveSource(const std::string& name,
                                                          const LiveOptions& options);

// One STR entry of a caster's source table: the fields as the table gives them.
struct SourceTableEntry {
  std::string mount;
  std::string identifier;
  std::string format;      // "RTCM 3.2", "RAW", ...
  std::string nav_system;  // "GPS+GLO+GAL", ...
  double latitude = 0;     // degrees
  double longitude = 0;
};

// The most bytes of a source table that FetchSourceTable reads.
inline constexpr size_t kMaxSourceTableBytes = 4 * 1024 * 1024;

// Connects to the caster of the table form `name` (see IsSourceTable), asks for its source table
// (answered "SOURCETABLE 200 OK" by version-1 casters, as gnss/sourcetable, chunked or not, by
// version-2 ones) and returns its STR entries in table order. On failure returns no entries with
// the error one line "SHOWN-NAME: REASON": the reasons of OpenLiveSource for connecting and the
// caster's refusals, or "the caster sent a stream instead of its source table", "source table
// larger than 4 MiB", "source table cut off (no ENDSOURCETABLE)", "malformed source table line N"
// (an STR line without a mount or with a latitude or longitude that is not a number in range).
// `options.duration` does not apply.
utils::Result<std::vector<SourceTableEntry>> FetchSourceTable(const std::string& name,
                                                              const LiveOptions& options);

}  // namespace stream

#endif  // STREAM_LIVE_SOURCE_H_
