// Runs in a process of its own: the flag, once set, stays set.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>

namespace platform {
namespace {

TEST(InterruptTest, FirstInterruptOnlySetsTheFlag) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows delivers Ctrl-C as a console event, which a test cannot raise alone";
#endif
  CatchInterrupts();
  EXPECT_FALSE(Interrupted());
  std::raise(SIGINT);
  EXPECT_TRUE(Interrupted());
}

}  // namespace
}  // namespace platform
