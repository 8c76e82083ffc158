// Fuzzes ParseInt64 and checks it against the standard parser.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "basic/number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [v, err] = basic::ParseInt64(text);
  if (basic::StrToIntDef(text, 12345) != (err ? 12345 : v)) std::abort();
  // The standard parser reads the same language: an optional minus sign and digits.
  int64_t want = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
  const bool standard_ok = ec == std::errc() && ptr == text.data() + text.size();
  if (standard_ok != !err) std::abort();
  if (standard_ok && want != v) std::abort();
  if (err && v != 0) std::abort();
  return 0;
}
