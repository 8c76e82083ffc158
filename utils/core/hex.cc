/*
 * Turns bytes into upper-case hex text, high digit first, in a string reserved at its exact final
 * length.
 */
#include "utils/core/hex.h"

namespace utils {

std::string BufToHexStr(std::span<const uint8_t> data, int limit, std::string_view separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  size_t count = data.size();
  // Testing for a positive limit first keeps the cast from turning a negative one into a huge
  // count.
  if (limit > 0 && static_cast<size_t>(limit) < count) count = limit;
  std::string text;
  text.reserve(count * (2 + separator.size()));
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0xF];
    text += separator;
  }
  return text;
}

}  // namespace utils
