// Fuzzes StrToFloatDef and checks that it agrees bit for bit with the standard parser on every
// text both accept.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "basic/number.h"

namespace {

bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr double kA = -777.25, kB = 1.0 / 3;
  const double a = basic::StrToFloatDef(text, kA);
  const double b = basic::StrToFloatDef(text, kB);
  const bool accepted = !(same(a, kA) && same(b, kB));
  if (accepted && !same(a, b)) std::abort();  // the default decides nothing else
  double want = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
  if (accepted && ec == std::errc() && ptr == text.data() + text.size() && !same(a, want)) {
    std::abort();
  }
  return 0;
}
