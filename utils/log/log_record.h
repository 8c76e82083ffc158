// Log records, their levels, the writers' level-match operator and the log-verb line format.
#ifndef UTILS_LOG_LOG_RECORD_H_
#define UTILS_LOG_LOG_RECORD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/time.h"

namespace utils {

using LogLevel = int64_t;
using LogOp = uint8_t;

// Made once per log call and never changed after it is queued; shared by the writers.
struct LogRecord {
  LogLevel Level = 0;
  Time Created;         // local time of the call
  std::string Source;   // "function:line" of the caller; empty when unknown
  std::string Typestr;  // record type; empty for untyped records
  std::string Msg;
  std::vector<uint8_t> Buf;  // spare buffer
};

// The name %L prints: LV0, LV1, DEBG, TRAC, INFO, WARN, EROR, LogLV7 (and "LV<n>" outside 0-7).
std::string LevelName(LogLevel level);

// Whether a writer with level `writer` and operator `op` passes a record of level `record`:
// 1 equal, 2 at or above, 3 at or below, anything else always.
bool LogOpAccepts(LogOp op, LogLevel writer, LogLevel record);

// Date and time pieces of a moment, read in its own location.
std::string FmtLongDate(const Time& t);    // 2022-01-11
std::string FmtShortDate(const Time& t);   // 22-01-11
std::string FmtELongDate(const Time& t);   // 20220111
std::string FmtEShortDate(const Time& t);  // 220111
std::string FmtLongTime(const Time& t);    // 14:03:05 CST
std::string FmtShortTime(const Time& t);   // 14:03

// Expands `format` for `record` (null gives empty text): the format is split at every "%"; each
// piece after the first starts with its verb (D E d e T t L M P S s); an empty piece or an unknown
// verb adds nothing, so "%%" gives nothing and there is no literal "%".
std::string FormatLogRecord(std::string_view format, const LogRecord* record);

}  // namespace utils

#endif  // UTILS_LOG_LOG_RECORD_H_
