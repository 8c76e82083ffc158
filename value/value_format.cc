/*
 * Turns a value tree into indented text by recursive descent, appending to one byte buffer that is
 * moved into each call and handed back. Each node is written according to its kind; containers
 * write their own line breaks and indentation and call formatValue one level deeper for their
 * children. The caller places the opening position, so a node never indents its own first line.
 * Formatting can change the tree, because mode 0 unescapes object keys in place.
 */
#include "value/value_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <string_view>

#include "basic/day_count.h"
#include "utils/text/date_text.h"

namespace value {
namespace {

void append(basic::Bytes& dst, std::string_view text) {
  dst.insert(dst.end(), text.begin(), text.end());
}

void indent(basic::Bytes& dst, int depth) {
  // The depth must not be negative: converted to size_t it would become a huge count.
  dst.insert(dst.end(), 2 * static_cast<size_t>(depth), ' ');
}

// A text written as held, or escaped with EscapeJsonbyte in modes other than 0.
basic::Bytes appendText(basic::Bytes dst, std::string_view text, int escape_mode) {
  if (escape_mode == kEscapeAsHeld) {
    append(dst, text);
    return dst;
  }
  // Any mode other than 0 and 1 arrives here with the flag false, so 7 acts like 2.
  return basic::EscapeJsonbyte(text, escape_mode == kEscapeUnicode, std::move(dst));
}

basic::Bytes appendHexForm(basic::Bytes dst, std::string_view open, std::span<const uint8_t> data,
                           std::string_view close) {
  append(dst, open);
  dst = basic::Binary2Hex(data, std::move(dst));
  append(dst, close);
  return dst;
}

}  // namespace

std::string ShortestDecimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];  // the longest fixed form, of -5e-324, has 327 characters
  // Without a precision, to_chars picks the fewest digits that read back to the same double, and
  // the fixed format rules out exponents. It writes no terminating null, so result.ptr marks the
  // end.
  const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

basic::Bytes Value2FormatJson(SValue* v, int escape_mode, bool date_form, basic::Bytes dst) {
  return formatValue(v, escape_mode, date_form, std::move(dst), 0);
}

basic::Bytes formatValue(SValue* v, int escape_mode, bool date_form, basic::Bytes dst, int depth) {
  // Takes effect only for a buffer without any storage; nested calls receive one that already
  // holds text.
  if (dst.capacity() == 0) dst.reserve(256);
  if (v == nullptr) {
    append(dst, "null");
    return dst;
  }
  switch (v->DataType) {
    case KindObject: {
      VObject& object = v->fobject;
      // Must come before the loop, which tests keysUnescaped for each key. Once it is true, the
      // keys go through appendText, and mode 0 copies them unchanged.
      if (escape_mode == kEscapeAsHeld) object.UnEscapestrs();
      append(dst, "{\r\n");
      for (size_t i = 0; i < object.strkvs.size(); ++i) {
        // Writing the separator ahead of every member but the first avoids a trailing comma. An
        // empty object still gets both line breaks, so a blank line stands between its brackets.
        if (i > 0) append(dst, ",\r\n");
        indent(dst, depth + 1);
        dst.push_back('"');
        const std::string& key = object.strkvs[i].K;
        if (object.keysUnescaped) {
          dst = appendText(std::move(dst), key, escape_mode);
        } else {
          append(dst, key);  // still escaped as read
        }
        append(dst, "\":");
        // The buffer is moved in and assigned back, so the recursion copies no text; dst must not
        // be used between the two.
        dst = formatValue(object.strkvs[i].V, escape_mode, date_form, std::move(dst), depth + 1);
      }
      append(dst, "\r\n");
      indent(dst, depth);
      dst.push_back('}');
      return dst;
    }
    case KindArray:
      append(dst, "[\r\n");
      for (size_t i = 0; i < v->farr.size(); ++i) {
        if (i > 0) append(dst, ",\r\n");
        indent(dst, depth + 1);
        dst = formatValue(v->farr[i], escape_mode, date_form, std::move(dst), depth + 1);
      }
      append(dst, "\r\n");
      indent(dst, depth);
      dst.push_back(']');
      return dst;
    case KindString:
      dst.push_back('"');
      dst = appendText(std::move(dst), v->fstrvalue, escape_mode);
      dst.push_back('"');
      return dst;
    case KindEscapedString:
      dst.push_back('"');
      // Escaping this text again would double its backslashes.
      append(dst, v->fstrvalue);
      dst.push_back('"');
      return dst;
    case KindInt:
      append(dst, std::to_string(v->Int()));
      return dst;
    case KindFloat:
    case KindDouble:
      append(dst, ShortestDecimal(v->Double()));
      return dst;
    case KindDateTime: {
      const utils::Time t = basic::ToTime(v->DateTime());
      if (date_form) {
        append(dst, "\"/Date(");
        // Multiplying whole seconds by 1000 drops any fraction, so the number ends in 000 except
        // when it is 0.
        append(dst, std::to_string(t.UnixSeconds() * 1000));
        append(dst, ")/\"");
      } else {
        dst.push_back('"');
        append(dst, utils::DateTimeString(t));
        dst.push_back('"');
      }
      return dst;
    }
    case KindBinary: {
      std::span<const uint8_t> data = v->fbinary;
      if (v->ExtType == kBinaryObjectId) {
        // first() requires a count within the span, hence the minimum: 20 bytes are cut to 12, and
        // 5 bytes are written as 5.
        return appendHexForm(std::move(dst), "{\"$oid\":\"",
                             data.first(std::min<size_t>(data.size(), 12)), "\"}");
      }
      if (v->ExtType == kBinaryDecimal128) {
        return appendHexForm(std::move(dst), "{\"Decimal128\":\"",
                             data.first(std::min<size_t>(data.size(), 16)), "\"}");
      }
      return appendHexForm(std::move(dst), "Bin(", data, ")");
    }
    case KindNull:
      append(dst, "null");
      return dst;
    case KindTrue:
      append(dst, "true");
      return dst;
    case KindFalse:
      append(dst, "false");
      return dst;
    default:
      // Nothing is appended for an unknown kind, though an empty buffer has already been given its
      // room above.
      return dst;
  }
}

}  // namespace value
