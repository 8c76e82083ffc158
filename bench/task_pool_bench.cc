// Grouped task pool: PostTask-to-completion throughput with one group and with 64 groups, with
// DebugMode 0 and 1 (the argument), side by side with the same workload on asio's thread pool
// (one strand per group: a benchmark-only comparison; both sides run kWorkers threads); the cost
// of a channel's status text; and how the pool grows for a burst of blocking tasks: across many
// groups (it should grow to serve them side by side) and in one group (it should not start
// threads that can only wait).
//
// One poster thread posts tasks that count themselves (records from NewMultiGroupTaskRec, as the
// file writer makes them; asio recycles its handlers' memory likewise), keeping at most kInFlight
// unfinished; an iteration posts kBatch tasks and ends when the last of them has run, so the
// figure (items_per_second) is tasks run per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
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
// Worker threads on both sides: the pool is held at this number (its minimum and maximum).
constexpr int kWorkers = 2;

// The poster shared by both sides: `post(group)` queues one task under group number `group` and
// returns false when the pool refused it (the poster then tries again); every task adds 1 to
// `done` when it runs. Tasks go to the groups in turn. Returns the number of refusals.
template <typename Post>
int64_t RunPoster(benchmark::State& state, int groups, const std::atomic<int64_t>& done,
                  Post&& post) {
  int64_t posted = 0;
  int64_t refused = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kBatch; ++i) {
      while (posted - done.load(std::memory_order_relaxed) >= kInFlight) {
        std::this_thread::yield();
      }
      while (!post(static_cast<int>(posted % groups))) {
        ++refused;
        std::this_thread::yield();
      }
      ++posted;
    }
    while (done.load(std::memory_order_acquire) < posted) std::this_thread::yield();
  }
  state.SetItemsProcessed(posted);
  return refused;
}

void RunPosts(benchmark::State& state, int groups) {
  const int saved_mode = utils::DebugMode().load();
  utils::DebugMode() = static_cast<int>(state.range(0));
  auto pool = utils::NewMultiGroupTask();
  pool->config_min_work_num = kWorkers;
  pool->config_max_work_num = kWorkers;
  pool->Start();
  std::vector<utils::Any> ids;
  for (int g = 0; g < groups; ++g) ids.emplace_back(utils::Sprintf("group-%d", g));
  std::atomic<int64_t> done{0};
  const utils::MultiGroupTaskCb count = [&done](utils::MultiGroupTaskRec&) {
    done.fetch_add(1, std::memory_order_relaxed);
  };
  const int64_t refused = RunPoster(state, groups, done, [&](int group) {
    auto task = utils::NewMultiGroupTaskRec();
    task->Cb = count;
    return !pool->PostTask(ids[group], task);
  });
  state.counters["workers"] = pool->worker_num.load();
  state.counters["refused"] = static_cast<double>(refused);
  pool->Stop();
  utils::DebugMode() = saved_mode;
}

// The same workload on asio::thread_pool, one strand per group.
void RunAsioPosts(benchmark::State& state, int groups) {
  asio::thread_pool pool(kWorkers);
  std::vector<asio::strand<asio::thread_pool::executor_type>> strands;
  for (int g = 0; g < groups; ++g) strands.push_back(asio::make_strand(pool.get_executor()));
  std::atomic<int64_t> done{0};
  RunPoster(state, groups, done, [&](int group) {
    asio::post(strands[group], [&done] { done.fetch_add(1, std::memory_order_relaxed); });
    return true;
  });
  pool.join();
}

void BM_PostTaskOneGroup(benchmark::State& state) { RunPosts(state, 1); }
BENCHMARK(BM_PostTaskOneGroup)->ArgName("DebugMode")->Arg(0)->Arg(1)->UseRealTime();

void BM_PostTask64Groups(benchmark::State& state) { RunPosts(state, 64); }
BENCHMARK(BM_PostTask64Groups)->ArgName("DebugMode")->Arg(0)->Arg(1)->UseRealTime();

void BM_AsioPostOneGroup(benchmark::State& state) { RunAsioPosts(state, 1); }
BENCHMARK(BM_AsioPostOneGroup)->UseRealTime();

void BM_AsioPost64Groups(benchmark::State& state) { RunAsioPosts(state, 64); }
BENCHMARK(BM_AsioPost64Groups)->UseRealTime();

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

// On a settled pool (the minimum of workers, asleep), posts `groups` × `per_group` tasks at once;
// the first task of each group blocks for 300 ms, the rest return at once. An iteration ends when
// every task has run; the counter "peak_workers" is the most workers seen meanwhile.
void RunBurst(benchmark::State& state, int groups, int per_group) {
  int peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto pool = utils::NewMultiGroupTask();
    pool->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // settled: workers asleep
    std::atomic<int> done{0};
    state.ResumeTiming();
    for (int g = 0; g < groups; ++g) {
      for (int i = 0; i < per_group; ++i) {
        auto task = utils::NewMultiGroupTaskRec();
        task->Cb = [&done, i](utils::MultiGroupTaskRec&) {
          if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
          done.fetch_add(1);
        };
        if (pool->PostTask(utils::Any(g), task)) state.SkipWithError("post refused");
      }
    }
    while (done.load() < groups * per_group) {
      peak = std::max(peak, pool->worker_num.load());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    state.PauseTiming();
    pool->Stop();
    pool.reset();
    state.ResumeTiming();
  }
  state.counters["peak_workers"] = peak;
}

void BM_BurstAcross50Groups(benchmark::State& state) { RunBurst(state, 50, 1); }
BENCHMARK(BM_BurstAcross50Groups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BurstInOneBlockedGroup(benchmark::State& state) { RunBurst(state, 1, 200); }
BENCHMARK(BM_BurstInOneBlockedGroup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
