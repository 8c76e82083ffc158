// Fuzzes UnEscapeStr, and checks that escaping then unescaping restores the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "basic/escape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const basic::Bytes out = basic::UnEscapeStr(std::span<const uint8_t>(data, size));
  // Each input byte gives at most three output bytes (\uFFFF as UTF-8).
  if (out.size() > 3 * size) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (basic::ParserEscapeStr(text) !=
      std::string_view(reinterpret_cast<const char*>(out.data()), out.size())) {
    std::abort();
  }

  // Without characters above U+FFFF and with valid UTF-8, the escapes are undone exactly.
  for (const bool unicode : {true, false}) {
    const basic::Bytes escaped = basic::EscapeJsonbyte(text, unicode, basic::Bytes());
    const basic::Bytes back = basic::UnEscapeStr(escaped);
    bool plain = true;  // valid UTF-8 of characters up to U+FFFF
    for (size_t i = 0; i < size && plain;) {
      const uint8_t b = data[i];
      if (b < 0x80) {
        ++i;
      } else if (b >= 0xC2 && b <= 0xDF && i + 1 < size && (data[i + 1] & 0xC0) == 0x80) {
        i += 2;
      } else if (b >= 0xE0 && b <= 0xEF && i + 2 < size && (data[i + 1] & 0xC0) == 0x80 &&
                 (data[i + 2] & 0xC0) == 0x80 && !(b == 0xE0 && data[i + 1] < 0xA0) &&
                 !(b == 0xED && data[i + 1] >= 0xA0)) {
        i += 3;
      } else {
        plain = false;
      }
    }
    if (plain &&
        std::string_view(reinterpret_cast<const char*>(back.data()), back.size()) != text) {
      std::abort();
    }
  }
  return 0;
}
