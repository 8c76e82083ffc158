#include "utils/core/failure.h"

#include <gtest/gtest.h>

namespace utils {

// Outside the unnamed namespace, so that its name is exported.
__attribute__((noinline)) void RaiseFromHere() { throw Failure(Any("read past the end")); }

namespace {

TEST(FailureTest, CarriesValueAndTheStackWhereItWasRaised) {
  try {
    RaiseFromHere();
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "read past the end");
    EXPECT_EQ(f.value().AsText(), "read past the end");
    EXPECT_NE(f.stack().find("RaiseFromHere"), std::string::npos) << f.stack();
  }
}

}  // namespace
}  // namespace utils
