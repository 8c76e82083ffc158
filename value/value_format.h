// Indented JSON text of value trees.
#ifndef VALUE_VALUE_FORMAT_H_
#define VALUE_VALUE_FORMAT_H_

#include <string>

#include "basic/escape.h"
#include "value/svalue.h"

namespace value {

// Escape modes of the formatter.
inline constexpr int kEscapeAsHeld = 0;   // texts as held; object keys unescaped first
inline constexpr int kEscapeUnicode = 1;  // EscapeJsonbyte, characters above U+007F as \u escapes
inline constexpr int kEscapeUtf8 = 2;     // (any other value) EscapeJsonbyte, keeping UTF-8

// formatValue at depth 0.
basic::Bytes Value2FormatJson(SValue* v, int escape_mode, bool date_form, basic::Bytes dst);

// Appends the JSON text of `v` to `dst` (given room for 256 bytes when it has none) and returns
// the extended bytes. Members and elements go on lines of their own (CR LF), indented by two
// blanks per level below `depth`; the closing bracket is indented by `depth`. Strings are
// escaped per `escape_mode`; escaped strings are written as held. Date-times are
// "\"/Date(<milliseconds since 1970>)/\"" (whole seconds) with `date_form`, else
// "\"YYYY-MM-DD hh:mm:ss\"" local time. Binary values: {"$oid":"<24 hex>"} for object ids,
// {"Decimal128":"<32 hex>"} for decimals, Bin(<hex>) otherwise. A null `v` (an absent element) is
// written as null; a value of an unknown kind as nothing.
basic::Bytes formatValue(SValue* v, int escape_mode, bool date_form, basic::Bytes dst, int depth);

// The shortest plain decimal text (no exponent) that reads back to `v`; "NaN", "+Inf", "-Inf"
// for those values.
std::string ShortestDecimal(double v);

}  // namespace value

#endif  // VALUE_VALUE_FORMAT_H_
