#include "cmd/rtcminfo/report.h"

#include <gtest/gtest.h>

#include "testsupport/rtcm_encoder.h"

namespace rtcminfo {
namespace {

TEST(EscapeTextTest, ControlAndInvalidBytesBecomeHex) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"TRM59800.00     NONE", "TRM59800.00     NONE"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2J\r\n\t\x7f", "\\x1B[2J\\x0D\\x0A\\x09\\x7F"},
      {"back\\slash \"quoted\"", "back\\\\slash \"quoted\""},
      {"北京 é", "北京 é"},
      {"\xc2\x85", "\\xC2\\x85"},                 // U+0085, a C1 control character
      {"\xff\xfe", "\\xFF\\xFE"},                 // never UTF-8
      {"\xe4\xb8", "\\xE4\\xB8"},                 // a character cut short
      {"\xc0\xaf", "\\xC0\\xAF"},                 // an overlong form
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},        // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace rtcminfo
