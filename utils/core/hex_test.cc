/*
 * Checks that BufToHexStr takes all bytes for a zero, negative or too large limit, and that the
 * separator also follows the last byte.
 */
#include "utils/core/hex.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(BufToHexStrTest, LimitAndSeparator) {
  const uint8_t bytes[] = {0x0A, 0xFF, 0x00};
  EXPECT_EQ(BufToHexStr(std::span(bytes, 2), 0, ""), "0AFF");
  EXPECT_EQ(BufToHexStr(std::span(bytes, 2), 0, " "), "0A FF ");
  EXPECT_EQ(BufToHexStr(bytes, -1, ","), "0A,FF,00,");
  EXPECT_EQ(BufToHexStr(bytes, 2, ""), "0AFF");
  EXPECT_EQ(BufToHexStr(bytes, 10, ""), "0AFF00");
  EXPECT_EQ(BufToHexStr({}, 0, " "), "");
}

}  // namespace
}  // namespace utils
