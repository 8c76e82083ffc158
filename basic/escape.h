// JSON-style escaping of text, its reverse, and hex text of bytes.
#ifndef BASIC_ESCAPE_H_
#define BASIC_ESCAPE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace basic {

using Bytes = std::vector<uint8_t>;

// Appends `s` to `dst` with JSON-style escapes and returns the extended bytes; an empty `dst` is
// first given room for twice the text's length.
//
// The text is read as UTF-8; a byte that does not begin a valid character counts as U+FFFD.
// U+0007..U+000D become \a \b \t \n \v \f \r; a double quote and a backslash get a backslash in
// front; other characters up to U+007F (other control characters included) are copied. Above
// U+007F, with `escape_unicode` a character becomes \uXXXX (up to U+FFFF) or \UXXXXXXXX, in
// upper-case hex; without it, its UTF-8 bytes.
Bytes EscapeJsonbyte(std::string_view s, bool escape_unicode, Bytes dst);

// The reverse of the escapes above, byte by byte. \" \' \/ \\ give themselves; \a \b \f \n \r \t
// \v their control characters; \u takes up to four hex digits (either case) and writes the code
// point as UTF-8, a surrogate as U+FFFD, and with no digit only the letter u; a backslash before
// any other byte is kept with that byte, and a backslash that ends the text is kept. \U is not an
// escape: a character above U+FFFF escaped by EscapeJsonbyte is not restored.
Bytes UnEscapeStr(std::span<const uint8_t> s);
// UnEscapeStr on text.
std::string ParserEscapeStr(std::string_view s);

// Appends two upper-case hex digits per byte, high half first, to `dst` and returns it.
Bytes Binary2Hex(std::span<const uint8_t> data, Bytes dst);

}  // namespace basic

#endif  // BASIC_ESCAPE_H_
