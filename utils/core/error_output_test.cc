// Tests of the allocation-free writer to standard error.
#include "utils/core/error_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

namespace utils {
namespace {

// Allocations made by the calling thread while `counting` is set.
thread_local bool counting = false;
thread_local int allocations = 0;

}  // namespace
}  // namespace utils

void* operator new(std::size_t size) {
  if (utils::counting) ++utils::allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Not inlined, so that the compiler does not take the pair for a mismatched new and free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace utils {
namespace {

TEST(WriteStderrTest, WritesThePartsAsTheyAreWithoutAllocating) {
  const std::string with_nul("a\0b", 3);
  const std::string long_part(5000, 'x');  // longer than any small-string buffer
  testing::internal::CaptureStderr();
  counting = true;
  WriteStderr({"[2026]日志: ", with_nul, long_part, "\r\n", "", "no line end"});
  counting = false;
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(written, "[2026]日志: " + with_nul + long_part + "\r\nno line end");
}

}  // namespace
}  // namespace utils
