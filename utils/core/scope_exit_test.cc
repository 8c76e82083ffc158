// Tests of ScopeExit.
#include "utils/core/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace utils {
namespace {

// Guards are destroyed in reverse order of construction, so the inner block must close before the
// trace can read "body;21".
TEST(ScopeExitTest, RunsOnceAtTheEndInReverseOrderAlsoWhenUnwinding) {
  std::string trace;
  {
    ScopeExit first([&] { trace += "1"; });
    ScopeExit second([&] { trace += "2"; });
    trace += "body;";
  }
  EXPECT_EQ(trace, "body;21");

  trace.clear();
  EXPECT_THROW(
      {
        ScopeExit guard([&] { trace += "unwound"; });
        throw std::runtime_error("fails");
      },
      std::runtime_error);
  // Unwinding destroys the guard before the exception is caught, so the trace is already complete
  // here.
  EXPECT_EQ(trace, "unwound");
}

}  // namespace
}  // namespace utils
