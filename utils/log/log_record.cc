/*
 * Turns log records into text and decides which records a writer takes. FormatLogRecord walks the
 * format from one percent sign to the next and appends a part of the record for each known verb.
 * Its date and time verbs share their helpers with the Fmt functions, so both give the same text
 * for the same moment. The helpers work on calendar fields already converted to a zone.
 */
#include "utils/log/log_record.h"

#include <charconv>
#include <optional>

namespace utils {
namespace {

// Appends `value` with at least `width` digits, zero-padded.
void AppendPadded(std::string& out, int64_t value, int width) {
  // Room for the 19 digits of the longest int64_t, so to_chars does not run out of space.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value).ptr;
  // The sign is not counted in the width: -5 with width 2 gives "-05". A number longer than the
  // width is kept whole.
  if (value < 0) out += '-';
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out += '0';
  out.append(buf, end);
}

std::string DateText(const CivilTime& c, bool long_year, const char* separator) {
  std::string out;
  // For 2005 the short year is 5, which the padding turns into "05".
  AppendPadded(out, long_year ? c.year : c.year % 100, long_year ? 4 : 2);
  out += separator;
  AppendPadded(out, c.month, 2);
  out += separator;
  AppendPadded(out, c.day, 2);
  return out;
}

std::string LongTime(const CivilTime& c) {
  std::string out;
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.minute, 2);
  out += ':';
  AppendPadded(out, c.second, 2);
  out += ' ';
  out += c.zone;
  return out;
}

std::string ShortTime(const CivilTime& c) {
  std::string out;
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.minute, 2);
  return out;
}

}  // namespace

std::string LevelName(LogLevel level) {
  static const char* const kNames[] = {"LV0",  "LV1",  "DEBG", "TRAC",
                                       "INFO", "WARN", "EROR", "LogLV7"};
  // The bounds check keeps a negative or large level from indexing outside kNames; 8 gives "LV8".
  if (level >= 0 && level <= 7) return kNames[level];
  return "LV" + std::to_string(level);
}

bool LogOpAccepts(LogOp op, LogLevel writer, LogLevel record) {
  switch (op) {
    case 1:
      return record == writer;
    case 2:
      return record >= writer;
    case 3:
      return record <= writer;
    default:
      return true;
  }
}

std::string FmtLongDate(const Time& t) { return DateText(t.Civil(), true, "-"); }
std::string FmtShortDate(const Time& t) { return DateText(t.Civil(), false, "-"); }
std::string FmtELongDate(const Time& t) { return DateText(t.Civil(), true, ""); }
std::string FmtEShortDate(const Time& t) { return DateText(t.Civil(), false, ""); }
std::string FmtLongTime(const Time& t) { return LongTime(t.Civil()); }
std::string FmtShortTime(const Time& t) { return ShortTime(t.Civil()); }

std::string FormatLogRecord(std::string_view format, const LogRecord* record) {
  if (record == nullptr || format.empty()) return "";
  std::string out;
  out.reserve(64);
  size_t percent = format.find('%');
  // Without a percent sign find gives npos, so the whole format is copied here and the loop is
  // skipped.
  out.append(format.substr(0, percent));
  std::optional<CivilTime> calendar;
  while (percent != std::string_view::npos) {
    size_t start = percent + 1;
    percent = format.find('%', start);
    // For "%D %T" the first piece is "D ": the verb, then the text to copy after it.
    std::string_view piece = format.substr(
        start, percent == std::string_view::npos ? std::string_view::npos : percent - start);
    // Also guards piece[0] below; a "%" at the end of the format lands here.
    if (piece.empty()) continue;
    // The calendar is read once per record, on the first date or time verb.
    auto civil = [&]() -> const CivilTime& {
      if (!calendar) calendar = record->Created.Civil();
      return *calendar;
    };
    switch (piece[0]) {
      case 'D':
        out += DateText(civil(), true, "-");
        break;
      case 'E':
        out += DateText(civil(), true, "");
        break;
      case 'd':
        out += DateText(civil(), false, "-");
        break;
      case 'e':
        out += DateText(civil(), false, "");
        break;
      case 'T':
        out += LongTime(civil());
        break;
      case 't':
        out += ShortTime(civil());
        break;
      case 'L':
        out += LevelName(record->Level);
        break;
      case 'M':
        out += record->Msg;
        break;
      case 'P':
        out += record->Typestr;
        break;
      case 'S':
        out += record->Source;
        break;
      case 's': {
        // Cuts after the last slash: "example.com/pkg/file.go:42" gives "file.go:42".
        size_t slash = record->Source.rfind('/');
        out += slash == std::string::npos ? record->Source : record->Source.substr(slash + 1);
        break;
      }
      default:
        break;  // not a verb: dropped with its "%"
    }
    // Runs for unknown verbs too, so "%Qrest" still gives "rest".
    out.append(piece.substr(1));
  }
  return out;
}

}  // namespace utils
