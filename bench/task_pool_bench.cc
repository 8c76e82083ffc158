// Grouped task pool: PostTask-to-completion throughput with one group and with 64 groups, with
// DebugMode 0 and 1 (the argument), and the cost of a channel's status text.
//
// One poster thread posts tasks that count themselves, keeping at most kInFlight unfinished; an
// iteration posts kBatch tasks and ends when the last of them has run, so the figure
// (items_per_second) is tasks run per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "utils/core/format.h"
#include "utils/core/switches.h"
#include "utils/task/task_pool.h"

namespace {

constexpr int64_t kBatch = 10000;
constexpr int64_t kInFlight = 1024;

void RunPosts(benchmark::State& state, int groups) {
  const int saved_mode = utils::DebugMode().load();
  utils::DebugMode() = static_cast<int>(state.range(0));
  auto pool = utils::NewMultiGroupTask();
  pool->Start();
  std::vector<utils::Any> ids;
  for (int g = 0; g < groups; ++g) ids.emplace_back(utils::Sprintf("group-%d", g));
  std::atomic<int64_t> done{0};
  const utils::MultiGroupTaskCb count = [&done](utils::MultiGroupTaskRec&) {
    done.fetch_add(1, std::memory_order_relaxed);
  };
  int64_t posted = 0;
  int64_t refused = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kBatch; ++i) {
      while (posted - done.load(std::memory_order_relaxed) >= kInFlight) {
        std::this_thread::yield();
      }
      auto task = std::make_shared<utils::MultiGroupTaskRec>();
      task->Cb = count;
      while (pool->PostTask(ids[posted % groups], task)) {
        ++refused;
        std::this_thread::yield();
      }
      ++posted;
    }
    while (done.load(std::memory_order_acquire) < posted) std::this_thread::yield();
  }
  state.SetItemsProcessed(posted);
  state.counters["workers"] = pool->worker_num.load();
  state.counters["refused"] = static_cast<double>(refused);
  pool->Stop();
  utils::DebugMode() = saved_mode;
}

void BM_PostTaskOneGroup(benchmark::State& state) { RunPosts(state, 1); }
BENCHMARK(BM_PostTaskOneGroup)->ArgName("DebugMode")->Arg(0)->Arg(1)->UseRealTime();

void BM_PostTask64Groups(benchmark::State& state) { RunPosts(state, 64); }
BENCHMARK(BM_PostTask64Groups)->ArgName("DebugMode")->Arg(0)->Arg(1)->UseRealTime();

// What DebugMode 1 adds to every post: recording the poster's stack (raw frames and the time).
void BM_CaptureCallStack(benchmark::State& state) {
  utils::TaskCallStack stack;
  for (auto _ : state) {
    stack.Capture(true);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CaptureCallStack);

void BM_ChannelString(benchmark::State& state) {
  auto pool = utils::NewMultiGroupTask();
  utils::MultiGroupTaskChannelPtr channel = pool->onNewChannel();
  channel->id = "log";
  for (auto _ : state) benchmark::DoNotOptimize(channel->String());
}
BENCHMARK(BM_ChannelString);

}  // namespace
