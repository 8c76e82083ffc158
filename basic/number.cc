#include "basic/number.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "utils/core/format.h"

namespace basic {
namespace {

struct NumberConstants {
  double inf;
  double nan;
};

const NumberConstants& numberConstants() {
  static const NumberConstants constants{std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
  return constants;
}

// Powers of ten that a double holds exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPow10 = 22;
// The one-pass readers keep at most this many characters of the integer part (the sign counted).
constexpr size_t kMaxFastChars = 18;
// ... and hand a mantissa of this many characters (the point counted) to the standard parser.
constexpr size_t kMaxMantissaChars = 25;
// Every integer up to 2^53 is a double exactly.
constexpr uint64_t kMaxExactMantissa = uint64_t{1} << 53;

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Eight digits at once: the bytes of `p` in one 64-bit word, lowest address in the lowest byte.
inline uint64_t loadEight(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline bool allEightDigits(uint64_t v) {
  // Every byte is 0x30..0x39: the high halves are all 3, and adding 6 carries into none of them.
  return ((v & 0xF0F0F0F0F0F0F0F0) | (((v + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
         0x3333333333333333;
}

inline uint32_t eightDigitsValue(uint64_t v) {
  v -= 0x3030303030303030;
  v = v * 10 + (v >> 8);  // pairs of digits in every other byte
  v = ((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
       ((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
      32;
  return static_cast<uint32_t>(v);
}

// Accumulates the decimal digits of s[i, end) into `d` until the first other character and
// returns its index; eight digits per step while they last.
[[gnu::always_inline]] inline size_t readDigits(std::string_view s, size_t i, size_t end,
                                                uint64_t& d) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - i >= 8) {
      const uint64_t word = loadEight(s.data() + i);
      if (!allEightDigits(word)) break;
      d = d * 100000000 + eightDigitsValue(word);
      i += 8;
    }
  }
  for (; i < end && isDigit(s[i]); ++i) d = d * 10 + static_cast<unsigned>(s[i] - '0');
  return i;
}

bool equalFold(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

enum Int64Failure { kEmpty, kNoDigits, kTail };

// The errors of ParseInt64, kept off its fast path.
[[gnu::cold, gnu::noinline]] utils::Result<int64_t> int64Failure(Int64Failure kind,
                                                                 std::string_view s, size_t tail) {
  switch (kind) {
    case kEmpty:
      return {0,
              utils::Error::New("cannot parse int64 from empty string", utils::ErrorKind::kSyntax)};
    case kNoDigits:
      return {0, utils::Errorf(utils::ErrorKind::kSyntax, "cannot parse int64 from %q", s)};
    default:
      return {0, utils::Errorf(utils::ErrorKind::kSyntax,
                               "unparsed tail left after parsing int64 form %q: %q", s,
                               s.substr(tail))};
  }
}

[[gnu::noinline]] utils::Result<int64_t> parseInt64Standard(std::string_view s) {
  int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ptr != s.data() + s.size() || ec == std::errc::invalid_argument) {
    return {0, utils::Errorf(utils::ErrorKind::kSyntax, "parsing %q: invalid syntax", s)};
  }
  if (ec != std::errc())
    return {0, utils::Errorf(utils::ErrorKind::kRange, "parsing %q: value out of range", s)};
  return {v, utils::Error()};
}

// For a well-formed decimal text that the standard parser found out of range: true when its
// magnitude is too large (overflow), false when too small (underflow).
bool exceedsRange(std::string_view s) {
  size_t i = s[0] == '-' ? 1 : 0;
  const size_t n = s.size();
  int64_t magnitude = 0;  // decimal exponent of the first significant digit, plus one
  bool significant = false;
  for (; i < n && isDigit(s[i]); ++i) {
    if (significant || s[i] != '0') {
      significant = true;
      ++magnitude;
    }
  }
  if (i < n && s[i] == '.') {
    for (++i; i < n && isDigit(s[i]); ++i) {
      if (significant) continue;
      if (s[i] == '0') {
        --magnitude;
      } else {
        significant = true;
      }
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool negative = i < n && s[i] == '-';
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    int64_t exp = 0;
    for (; i < n && isDigit(s[i]); ++i) {
      if (exp < 1000000000) exp = exp * 10 + (s[i] - '0');
    }
    magnitude += negative ? -exp : exp;
  }
  return magnitude > 0;
}

// The whole text through the standard parser: its value, infinity on overflow, zero on
// underflow, or `def` when it does not read the whole text.
double parseFloatStandard(std::string_view s, double def) {
  double v = 0;
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, v);
  if (ptr != end) return def;
  if (ec == std::errc()) return v;
  if (ec != std::errc::result_out_of_range) return def;
  const bool negative = s[0] == '-';
  if (exceedsRange(s)) return negative ? -Inf() : Inf();
  return negative ? -0.0 : 0.0;
}

// The value mantissa * 10^exp10 of the text `s` where one rounding step gives it, so that it is
// correctly rounded: the conversion of the mantissa alone, or an exact mantissa times or divided
// by an exact power of ten. Other texts go to the standard parser.
double finishFloat(std::string_view s, double def, uint64_t mantissa, int exp10, bool negative) {
  double f;
  if (exp10 == 0 || mantissa == 0) {
    f = static_cast<double>(mantissa);
  } else if (mantissa <= kMaxExactMantissa && exp10 >= -kMaxExactPow10 && exp10 <= kMaxExactPow10) {
    f = static_cast<double>(mantissa);
    f = exp10 < 0 ? f / kPow10[-exp10] : f * kPow10[exp10];
  } else {
    return parseFloatStandard(s, def);
  }
  return negative ? -f : f;
}

}  // namespace

void InitNumbers() { numberConstants(); }

double Inf() { return numberConstants().inf; }

double NaN() { return numberConstants().nan; }

namespace internal {

utils::Result<int64_t> parseInt64Full(std::string_view s) {
  const size_t n = s.size();
  if (n == 0) return int64Failure(kEmpty, s, 0);
  size_t i = 0;
  const bool minus = s[0] == '-';
  if (minus && ++i == n) return int64Failure(kNoDigits, s, 0);
  const size_t first = i;
  // Up to 18 characters (the sign counted) stay in the int64 range; a 19th digit hands the text
  // to the standard parser.
  const size_t fast_end = std::min(n, kMaxFastChars);
  uint64_t d = 0;
  i = readDigits(s, i, fast_end, d);
  if (i == kMaxFastChars && i < n && isDigit(s[i])) return parseInt64Standard(s);
  if (i == first) return int64Failure(kNoDigits, s, 0);
  if (i < n) return int64Failure(kTail, s, i);
  const auto v = static_cast<int64_t>(d);
  return {minus ? -v : v, utils::Error()};
}

}  // namespace internal

int64_t StrToIntDef(std::string_view s, int64_t def) {
  auto [v, err] = ParseInt64(s);
  return err ? def : v;
}

double StrToFloatDef(std::string_view s, double def) {
  const size_t n = s.size();
  if (n == 0) return def;
  size_t i = 0;
  const bool minus = s[0] == '-';
  if (minus && ++i == n) return def;

  // Integer digits: up to 18 characters (the sign counted) in one pass, longer ones to the
  // standard parser.
  const size_t first = i;
  const size_t int_end = std::min(n, kMaxFastChars);
  uint64_t d = 0;
  // Integer parts are mostly short: eight digits one by one before any eight at once.
  for (const size_t bytewise_end = std::min(int_end, i + 8); i < bytewise_end && isDigit(s[i]);
       ++i) {
    d = d * 10 + static_cast<unsigned>(s[i] - '0');
  }
  if (i - first == 8) i = readDigits(s, i, int_end, d);
  if (i == kMaxFastChars && i < n && isDigit(s[i])) return parseFloatStandard(s, def);
  if (i == first) {
    std::string_view rest = s.substr(i);
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    if (equalFold(rest, "inf")) return minus ? -Inf() : Inf();
    if (equalFold(rest, "nan")) return NaN();
    return def;
  }
  if (i == n) return finishFloat(s, def, d, 0, minus);

  // Fraction digits, into the same accumulator.
  int frac_digits = 0;
  if (s[i] == '.') {
    if (++i == n) return def;
    const size_t frac_first = i;
    // While fewer than 19 digits are in the accumulator (20 characters with the point) a digit
    // cannot overflow it.
    const size_t safe_end = std::min(n, first + 20);
    i = readDigits(s, i, safe_end, d);
    for (; i < n && isDigit(s[i]); ++i) {
      const unsigned digit = static_cast<unsigned>(s[i] - '0');
      if (d > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        return parseFloatStandard(s, def);
      }
      d = d * 10 + digit;
      if (i + 1 - first >= kMaxMantissaChars) return parseFloatStandard(s, def);
    }
    frac_digits = static_cast<int>(i - frac_first);
    if (i == n) return finishFloat(s, def, d, -frac_digits, minus);
  }

  // Exponent.
  if (s[i] != 'e' && s[i] != 'E') return def;
  if (++i == n) return def;
  bool exp_minus = false;
  if (s[i] == '+' || s[i] == '-') {
    exp_minus = s[i] == '-';
    if (++i == n) return def;
  }
  const size_t exp_first = i;
  int exp = 0;
  while (i < n && isDigit(s[i])) {
    exp = exp * 10 + (s[i] - '0');
    ++i;
    if (exp > 300) return parseFloatStandard(s, def);
  }
  if (i == exp_first || i < n) return def;
  return finishFloat(s, def, d, (exp_minus ? -exp : exp) - frac_digits, minus);
}

}  // namespace basic
