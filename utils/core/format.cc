#include "utils/core/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "utils/core/utf8.h"

namespace utils {
namespace {

struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  int width = -1;
  int prec = -1;
  char32_t verb = 'v';
};

// `r` as UTF-8; a surrogate or a value above U+10FFFF as U+FFFD.
void AppendRune(std::string& out, uint32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  char bytes[4];
  out.append(bytes, EncodeUtf8(r, bytes));
}

bool IsPrintable(int32_t r) {
  return r >= 0x20 && r != 0x7F && !(r >= 0x80 && r < 0xA0) && r != 0xAD && r != 0x2028 &&
         r != 0x2029 && r != 0xFEFF && r != 0xFFFE && r != 0xFFFF;
}

void AppendHex(std::string& out, uint64_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// A quoted literal with backslash escapes; printable characters stay as they are. With `quote`
// 0: no quotes, and quotes and backslashes stay as they are too.
void AppendQuoted(std::string& out, std::string_view s, char quote) {
  if (quote != 0) out += quote;
  while (!s.empty()) {
    const auto [r, size, valid] = DecodeUtf8(s);
    if (!valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else if (quote != 0 && (r == static_cast<unsigned char>(quote) || r == '\\')) {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintable(r)) {
      out.append(s.substr(0, size));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
    s.remove_prefix(size);
  }
  if (quote != 0) out += quote;
}

// Appends `body` padded with blanks to the width (left-justified with '-').
void Pad(std::string& out, std::string_view body, const Spec& spec) {
  size_t runes = Utf8LeadCount(body);
  size_t fill = spec.width > 0 && static_cast<size_t>(spec.width) > runes ? spec.width - runes : 0;
  if (!spec.minus) out.append(fill, ' ');
  out.append(body);
  if (spec.minus) out.append(fill, ' ');
}

// Sign, then zeros up to the width when the '0' flag asks for them, then the digits.
void PadNumber(std::string& out, std::string_view sign, std::string_view digits, const Spec& spec,
               bool zero_allowed) {
  if (spec.zero && zero_allowed && !spec.minus && spec.width > 0) {
    size_t len = sign.size() + digits.size();
    out.append(sign);
    if (static_cast<size_t>(spec.width) > len) out.append(spec.width - len, '0');
    out.append(digits);
    return;
  }
  std::string body(sign);
  body.append(digits);
  Pad(out, body, spec);
}

void FormatInteger(std::string& out, uint64_t magnitude, bool negative, const Spec& spec) {
  if ((spec.verb == 'v' || spec.verb == 'd') && spec.width < 0 && spec.prec < 0 && !spec.plus &&
      !spec.space) {
    char buf[24];
    if (negative) out += '-';
    out.append(buf, std::to_chars(buf, buf + sizeof buf, magnitude).ptr);
    return;
  }
  int base = 10;
  bool upper = false;
  std::string prefix;
  switch (spec.verb) {
    case 'x':
      base = 16;
      prefix = spec.sharp ? "0x" : "";
      break;
    case 'X':
      base = 16;
      upper = true;
      prefix = spec.sharp ? "0X" : "";
      break;
    case 'o':
      base = 8;
      prefix = spec.sharp ? "0" : "";
      break;
    case 'b':
      base = 2;
      break;
    default:
      break;
  }
  char buf[72];
  auto end = std::to_chars(buf, buf + sizeof buf, magnitude, base).ptr;
  std::string digits(buf, end);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (spec.prec == 0 && magnitude == 0) digits.clear();
  if (spec.prec > 0 && digits.size() < static_cast<size_t>(spec.prec)) {
    digits.insert(0, spec.prec - digits.size(), '0');
  }
  std::string sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  PadNumber(out, sign + prefix, digits, spec, spec.prec < 0);
}

// The shortest text that reads back to `v`, in exponent form when the decimal exponent is below
// -4 or at least 6 (the form of %v and %g without precision).
std::string ShortestGeneral(double v, bool upper) {
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string sci(buf, end);
  size_t e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= 6) {
    if (upper) sci[e] = 'E';
    return sci;
  }
  end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

void FormatFloat(std::string& out, double v, const Spec& spec) {
  if (std::isnan(v) || std::isinf(v)) {
    std::string body = std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
    if (std::isnan(v) && (spec.plus || spec.space)) body.insert(0, spec.plus ? "+" : " ");
    if (std::isinf(v) && v > 0 && !spec.plus) body[0] = spec.space ? ' ' : '+';
    Pad(out, body, spec);
    return;
  }
  char buf[512];
  char* end = buf;
  bool upper = spec.verb == 'E' || spec.verb == 'G';
  switch (spec.verb) {
    case 'f':
    case 'F':
      end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed,
                          spec.prec < 0 ? 6 : spec.prec)
                .ptr;
      break;
    case 'e':
    case 'E':
      end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific,
                          spec.prec < 0 ? 6 : spec.prec)
                .ptr;
      break;
    default:  // v, g, G
      if (spec.prec < 0) {
        std::string text = ShortestGeneral(v, upper);
        std::memcpy(buf, text.data(), text.size());
        end = buf + text.size();
      } else {
        end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general,
                            spec.prec == 0 ? 1 : spec.prec)
                  .ptr;
      }
  }
  std::string digits(buf, end);
  if (upper) {
    for (char& c : digits) c = c == 'e' ? 'E' : c;
  }
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  } else if (spec.plus || spec.space) {
    sign = spec.plus ? "+" : " ";
  }
  PadNumber(out, sign, digits, spec, true);
}

void FormatText(std::string& out, std::string_view s, const Spec& spec) {
  switch (spec.verb) {
    case 'q': {
      std::string body;
      AppendQuoted(body, s, '"');
      Pad(out, body, spec);
      return;
    }
    case 'x':
    case 'X': {
      static constexpr char kLower[] = "0123456789abcdef";
      static constexpr char kUpper[] = "0123456789ABCDEF";
      const char* digits = spec.verb == 'x' ? kLower : kUpper;
      std::string body;
      for (unsigned char c : s) {
        body += digits[c >> 4];
        body += digits[c & 0xF];
      }
      Pad(out, body, spec);
      return;
    }
    default: {
      if (spec.prec >= 0) {
        size_t runes = 0;
        size_t cut = 0;
        while (cut < s.size() && runes < static_cast<size_t>(spec.prec)) {
          cut += DecodeUtf8(s.substr(cut)).size;
          ++runes;
        }
        s = s.substr(0, cut);
      }
      Pad(out, s, spec);
    }
  }
}

void AppendVerb(std::string& out, char32_t verb) { AppendRune(out, verb); }

void BadVerb(std::string& out, const Any& value, const Spec& spec) {
  out += "%!";
  AppendVerb(out, spec.verb);
  out += '(';
  if (value.IsEmpty()) {
    out += "<nil>";
  } else {
    out += value.TypeName();
    out += '=';
    out += ValueText(value);
  }
  out += ')';
}

void FormatAddress(std::string& out, const void* address, const Spec& spec) {
  std::string body = spec.sharp ? "" : "0x";
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, reinterpret_cast<uintptr_t>(address), 16).ptr;
  body.append(buf, end);
  Pad(out, body, spec);
}

void FormatValue(std::string& out, const Any& value, const Spec& spec) {
  char32_t verb = spec.verb;
  if (verb == 'T') {
    Pad(out, value.TypeName(), spec);
    return;
  }
  if (verb == 'p') {
    if (value.Address() != nullptr || value.kind() == Any::Kind::kAddress) {
      FormatAddress(out, value.Address(), spec);
    } else {
      BadVerb(out, value, spec);
    }
    return;
  }
  switch (value.kind()) {
    case Any::Kind::kEmpty:
      if (verb == 'v' || verb == 's') {
        Pad(out, "<nil>", spec);
      } else {
        BadVerb(out, value, spec);
      }
      return;
    case Any::Kind::kBool:
      if (verb == 'v' || verb == 't') {
        Pad(out, value.AsBool() ? "true" : "false", spec);
      } else {
        BadVerb(out, value, spec);
      }
      return;
    case Any::Kind::kInt:
    case Any::Kind::kUint: {
      bool is_signed = value.kind() == Any::Kind::kInt;
      int64_t sv = is_signed ? value.AsInt() : 0;
      uint64_t magnitude =
          is_signed ? (sv < 0 ? 0 - static_cast<uint64_t>(sv) : sv) : value.AsUint();
      bool negative = is_signed && sv < 0;
      switch (verb) {
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
          FormatInteger(out, magnitude, negative, spec);
          return;
        case 'c':
        case 'q': {
          // The integer as a character; a negative or too large one is the replacement character.
          std::string rune;
          AppendRune(rune, negative
                               ? 0xFFFD
                               : static_cast<uint32_t>(std::min<uint64_t>(magnitude, 0x110000)));
          if (verb == 'c') {
            Pad(out, rune, spec);
          } else {
            std::string quoted;
            AppendQuoted(quoted, rune, '\'');
            Pad(out, quoted, spec);
          }
          return;
        }
        case 'U': {
          std::string body = "U+";
          char buf[32];
          auto end = std::to_chars(buf, buf + sizeof buf, magnitude, 16).ptr;
          std::string hex(buf, end);
          for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          if (hex.size() < 4) hex.insert(0, 4 - hex.size(), '0');
          Pad(out, body + hex, spec);
          return;
        }
        default:
          BadVerb(out, value, spec);
          return;
      }
    }
    case Any::Kind::kDouble:
      switch (verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          FormatFloat(out, value.AsDouble(), spec);
          return;
        default:
          BadVerb(out, value, spec);
          return;
      }
    case Any::Kind::kText:
    case Any::Kind::kError:
      switch (verb) {
        case 'v':
        case 's':
        case 'q':
        case 'x':
        case 'X':
          if (value.kind() == Any::Kind::kText) {
            FormatText(out, value.AsText(), spec);
          } else {
            FormatText(out, value.AsError() ? value.AsError().Text() : "<nil>", spec);
          }
          return;
        default:
          BadVerb(out, value, spec);
          return;
      }
    case Any::Kind::kRef:
    case Any::Kind::kAddress:
      if (verb == 'v' || verb == 's') {
        if (const Stringer* stringer = value.AsStringer()) {
          Pad(out, stringer->String(), spec);
        } else {
          FormatAddress(out, value.Address(), spec);
        }
      } else {
        BadVerb(out, value, spec);
      }
      return;
  }
}

// Reads a decimal number at `pos`; returns -1 when there is none.
int ParseNumber(std::string_view format, size_t& pos) {
  int n = -1;
  while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
    n = (n < 0 ? 0 : n) * 10 + (format[pos] - '0');
    if (n > 1000000) n = 1000000;
    ++pos;
  }
  return n;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  AppendQuoted(out, text, 0);
  return out;
}

std::string ValueText(const Any& value) {
  std::string out;
  FormatValue(out, value, Spec{});
  return out;
}

std::string SprintfValues(std::string_view format, std::span<const Any> values) {
  std::string out;
  out.reserve(format.size() + 16 * values.size());
  AppendSprintfValues(out, format, values);
  return out;
}

void AppendSprintfValues(std::string& out, std::string_view format, std::span<const Any> values) {
  size_t next = 0;
  size_t pos = 0;
  while (pos < format.size()) {
    size_t percent = format.find('%', pos);
    if (percent == std::string_view::npos) {
      out.append(format.substr(pos));
      break;
    }
    out.append(format.substr(pos, percent - pos));
    pos = percent + 1;
    Spec spec;
    for (bool flags = true; flags && pos < format.size();) {
      switch (format[pos]) {
        case '#':
          spec.sharp = true;
          break;
        case '0':
          spec.zero = !spec.minus;
          break;
        case '+':
          spec.plus = true;
          break;
        case '-':
          spec.minus = true;
          spec.zero = false;
          break;
        case ' ':
          spec.space = true;
          break;
        default:
          flags = false;
          continue;
      }
      ++pos;
    }
    // Width and precision, each either digits or '*' taking an integer value.
    auto star = [&](int& field, bool is_width) {
      ++pos;
      if (next < values.size() &&
          (values[next].kind() == Any::Kind::kInt || values[next].kind() == Any::Kind::kUint)) {
        const Any& v = values[next++];
        int64_t n = v.kind() == Any::Kind::kInt ? v.AsInt() : static_cast<int64_t>(v.AsUint());
        if (is_width && n < 0) {
          spec.minus = true;
          spec.zero = false;
          n = n <= -1000000 ? 1000000 : -n;  // capped below; the most negative has no negation
        }
        field = n < 0 ? -1 : static_cast<int>(std::min<int64_t>(n, 1000000));
      } else {
        if (next < values.size()) ++next;
        out += is_width ? "%!(BADWIDTH)" : "%!(BADPREC)";
      }
    };
    if (pos < format.size() && format[pos] == '*') {
      star(spec.width, true);
    } else {
      spec.width = ParseNumber(format, pos);
    }
    if (pos < format.size() && format[pos] == '.') {
      ++pos;
      if (pos < format.size() && format[pos] == '*') {
        star(spec.prec, false);
      } else {
        spec.prec = std::max(ParseNumber(format, pos), 0);
      }
    }
    if (pos >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const Utf8Char verb = DecodeUtf8(format.substr(pos));
    pos += verb.size;
    spec.verb = verb.rune;
    if (spec.verb == '%') {
      out += '%';
    } else if (next >= values.size()) {
      out += "%!";
      AppendVerb(out, spec.verb);
      out += "(MISSING)";
    } else {
      FormatValue(out, values[next++], spec);
    }
  }
  if (next < values.size()) {
    out += "%!(EXTRA ";
    for (size_t i = next; i < values.size(); ++i) {
      if (i > next) out += ", ";
      out += values[i].TypeName();
      out += '=';
      out += ValueText(values[i]);
    }
    out += ')';
  }
}

std::string SprintValues(std::span<const Any> values) {
  std::string out;
  AppendSprintValues(out, values);
  return out;
}

void AppendSprintValues(std::string& out, std::span<const Any> values) {
  bool previous_text = false;
  for (size_t i = 0; i < values.size(); ++i) {
    bool text = values[i].kind() == Any::Kind::kText;
    if (i > 0 && !text && !previous_text) out += ' ';
    if (text) {
      out += values[i].AsText();
    } else {
      FormatValue(out, values[i], Spec{});
    }
    previous_text = text;
  }
}

std::string SprintlnValues(std::span<const Any> values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    FormatValue(out, values[i], Spec{});
  }
  out += '\n';
  return out;
}

}  // namespace utils
