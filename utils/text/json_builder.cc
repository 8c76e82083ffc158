#include "utils/text/json_builder.h"

#include <charconv>
#include <cstdint>

#include "utils/core/failure.h"

namespace utils {
namespace {

// The width of the valid UTF-8 character at the start of `s`, or 0 when its first byte does not
// begin one (a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF or a truncated sequence).
size_t validUtf8Width(std::string_view s) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  auto cont = [&](size_t i, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    return i < s.size() && at(i) >= lo && at(i) <= hi;
  };
  const uint8_t b0 = at(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

template <typename Int>
std::string decimal(Int v) {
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
    const size_t width = validUtf8Width(s.substr(i));
    if (width == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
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
  if (kvs.size() % 2 != 0) throw Failure(Any("kv Pairs 长度必须是双数"));
  bool first = true;
  for (size_t i = 0; i < kvs.size(); i += 2) {
    if (kvs[i].kind() != Any::Kind::kText) continue;
    if (!first) Spliter();
    first = false;
    Add(kvs[i].AsText(), kvs[i + 1]);
  }
}

}  // namespace utils
