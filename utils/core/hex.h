#ifndef UTILS_CORE_HEX_H_
#define UTILS_CORE_HEX_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace utils {

// Two upper-case hex digits per byte, each followed by `separator`, for the first `limit` bytes
// (all of them when limit <= 0).
std::string BufToHexStr(std::span<const uint8_t> data, int limit, std::string_view separator);

}  // namespace utils

#endif  // UTILS_CORE_HEX_H_
