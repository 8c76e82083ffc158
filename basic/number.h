// Fast decimal readers for 64-bit integers and floats.
//
// The common short forms are read in one pass with one accumulator and a table of powers of ten;
// long or extreme forms go to the standard library's parsers.
#ifndef BASIC_NUMBER_H_
#define BASIC_NUMBER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/core/error.h"
#include "utils/core/result.h"

namespace basic {

// Makes the process-wide infinity and not-a-number values; the process start-up calls it once.
void InitNumbers();
// The process-wide positive infinity and not-a-number that StrToFloatDef returns.
double Inf();
double NaN();

// Reads `s` as a decimal 64-bit signed integer: an optional minus sign (no plus sign), then
// digits, nothing after them. Errors: "cannot parse int64 from empty string", "cannot parse int64
// from %q" (a lone minus sign, or no digit), "unparsed tail left after parsing int64 form %q: %q"
// (the text, then what follows the digits). A text whose digits run past 18 characters (the
// minus sign counted) is read whole by the standard parser, which may report "parsing %q: value
// out of range" or "parsing %q: invalid syntax". Out of range is of kind kRange, every other
// error of kind kSyntax.
utils::Result<int64_t> ParseInt64(std::string_view s);

namespace internal {
// ParseInt64 with every rule; ParseInt64 reads short numbers inline and hands it the rest.
utils::Result<int64_t> parseInt64Full(std::string_view s);
}  // namespace internal

inline utils::Result<int64_t> ParseInt64(std::string_view s) {
  // Texts of 1 to 8 characters that are a number: one loop that needs nothing else.
  const size_t n = s.size();
  if (n - 1 < 8) {
    const bool minus = s[0] == '-';
    size_t i = minus ? 1 : 0;
    uint64_t d = 0;
    for (; i < n && static_cast<unsigned char>(s[i] - '0') < 10; ++i) {
      d = d * 10 + static_cast<unsigned>(s[i] - '0');
    }
    if (i == n && n > (minus ? 1u : 0u)) {
      const auto v = static_cast<int64_t>(d);
      return {minus ? -v : v, utils::Error()};
    }
  }
  return internal::parseInt64Full(s);
}

// ParseInt64 of `s`, or `def` when it fails.
int64_t StrToIntDef(std::string_view s, int64_t def);

// Reads `s` as a decimal 64-bit float, or gives `def`.
//
// Accepted: an optional minus sign, at least one integer digit, optionally a point that does not
// end the text followed by fraction digits, optionally e or E, an optional sign and exponent
// digits; nothing else may follow. So ".5", "5.", "+5" and "5e" give `def`, "5.e3" is 5000.
// Without integer digits, the rest after one optional plus sign may be "inf" (infinity, negative
// after the minus sign) or "nan" (not-a-number), in any case. Long forms (an integer part past 18
// characters with the sign, 25 characters from the first digit into the fraction, digits that
// overflow 64 bits, an exponent above 300) are read whole by the standard parser: its value, or
// infinity on overflow and zero on underflow, or `def` when it rejects the text.
//
// The result is always the correctly rounded value of the text: it equals std::from_chars bit for
// bit on every text that both accept.
double StrToFloatDef(std::string_view s, double def);

}  // namespace basic

#endif  // BASIC_NUMBER_H_
