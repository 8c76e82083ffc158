/*
 * Parses decimal text with std::from_chars and gives the default unless the whole text is one
 * number in range.
 */
#include "utils/core/str_to_int.h"

#include <charconv>
#include <cstdint>

namespace utils {

int StrToIntDef(std::string_view text, int def) {
  if (!text.empty() && text[0] == '+') {
    // from_chars accepts a minus but no plus, so the plus is dropped here; without the next check
    // "+-1" would read as -1.
    text.remove_prefix(1);
    if (text.empty() || text[0] == '-') return def;
  }
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return def;
  return value;
}

}  // namespace utils
