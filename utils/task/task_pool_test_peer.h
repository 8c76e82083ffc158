// TaskPoolTestPeer: the test hooks of MultiGroupTask and a read of its coordination state; for
// tests only.
#ifndef UTILS_TASK_TASK_POOL_TEST_PEER_H_
#define UTILS_TASK_TASK_POOL_TEST_PEER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "utils/task/task_pool.h"

namespace utils {

class TaskPoolTestPeer {
 public:
  // How long an idle worker sleeps between two looks for work; set before Start.
  static void SetIdlePassInterval(MultiGroupTask& pool, std::chrono::nanoseconds interval) {
    pool.config_idle_pass_interval = interval;
  }
  // How long a worker spins for work and lingers on a busy channel; set before Start.
  static void SetIdleSpin(MultiGroupTask& pool, std::chrono::nanoseconds spin) {
    pool.config_idle_spin = spin;
  }
  // Runs `hook` on each surplus worker as it leaves, after its last look for work; set before
  // Start.
  static void SetOnSurplusLeave(MultiGroupTask& pool, std::function<void()> hook) {
    pool.OnSurplusLeave = std::move(hook);
  }
  // Groups marked as waiting with no worker on them.
  static int32_t AwaitingGroups(const MultiGroupTask& pool) { return pool.awaiting_num_.load(); }
};

}  // namespace utils

#endif  // UTILS_TASK_TASK_POOL_TEST_PEER_H_
