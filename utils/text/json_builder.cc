/*
 * Turns values into JSON text and appends them to a builder as members of a flat object. A value
 * given to Add goes through a ToJSONValString overload; most static types are wrapped in an Any
 * there and then handled by kind, and the finished text follows the key. Only text values pass
 * through EscapeJsonStrSimple; the other quoted forms get their quotes and nothing more.
 */
#include "utils/text/json_builder.h"

#include <charconv>
#include <cstdint>

#include "utils/core/failure.h"
#include "utils/core/utf8.h"

namespace utils {
namespace {

template <typename Int>
std::string decimal(Int v) {
  // The longest 64-bit results, -9223372036854775808 and 18446744073709551615, take 20 characters,
  // so to_chars has room and its error code is not read.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  return std::string(digits, end);
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

}  // namespace

std::string EscapeJsonStrSimple(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    const Utf8Char next = DecodeUtf8(s.substr(i));
    // An invalid start consumes one byte, not the whole broken sequence, so decoding resumes at
    // the next byte: E4 B8 followed by a quote gives two U+FFFD and then an escaped quote.
    if (!next.valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    const size_t width = next.size;
    // Every character that needs a backslash is one byte in UTF-8, so wider ones are copied whole.
    if (width == 1) {
      switch (const char c = s[i]) {
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          out += c;
      }
    } else {
      out.append(s.substr(i, width));
    }
    i += width;
  }
  return out;
}

std::string ToJSONValString(const Time& t) {
  if (t.IsZero()) return "\"\"";
  return quoted(DateTimeString(t));
}

std::string ToJSONValString(const Any& value) {
  switch (value.kind()) {
    case Any::Kind::kEmpty:
      return "null";
    case Any::Kind::kBool:
      return value.AsBool() ? "true" : "false";
    case Any::Kind::kInt:
      return decimal(value.AsInt());
    case Any::Kind::kUint:
      return decimal(value.AsUint());
    case Any::Kind::kDouble:
      return Sprintf("%f", value.AsDouble());
    case Any::Kind::kText:
      return quoted(EscapeJsonStrSimple(value.AsText()));
    case Any::Kind::kRef:
      // Time is tried before Stringer so that a held Time takes the date form, with empty quotes
      // for the zero time.
      if (auto t = value.As<Time>()) return ToJSONValString(*t);
      if (const Stringer* stringer = value.AsStringer()) return quoted(stringer->String());
      return quoted(ValueText(value));
    case Any::Kind::kError:
    case Any::Kind::kAddress:
      return quoted(ValueText(value));
  }
  return quoted(ValueText(value));
}

void JSONBuilder::writeKey(std::string_view key) {
  WriteByte('"');
  WriteString(key);
  WriteString("\":");
}

void JSONBuilder::AddValues(const Values& kvs) {
  // Checked before the loop, so kvs[i + 1] is in range for every even i.
  if (kvs.size() % 2 != 0) throw Failure(Any("kv Pairs 长度必须是双数"));
  // A flag instead of i == 0, because pairs can be skipped: in {1, "x", "k", 2} the first pair
  // written is at i = 2.
  bool first = true;
  for (size_t i = 0; i < kvs.size(); i += 2) {
    if (kvs[i].kind() != Any::Kind::kText) continue;
    if (!first) Spliter();
    first = false;
    Add(kvs[i].AsText(), kvs[i + 1]);
  }
}

}  // namespace utils
