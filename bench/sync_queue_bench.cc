// SyncQueue cost of one Push followed by one Pop, on one thread and with two threads sharing the
// queue (each Pop may then take the other thread's value).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "utils/sync/sync_queue.h"

namespace {

utils::SyncQueue& SharedQueue() {
  static utils::SyncQueue queue = utils::NewSyncQueue();
  return queue;
}

void BM_SyncQueuePushPop(benchmark::State& state) {
  utils::SyncQueue& queue = SharedQueue();
  int64_t i = 0;
  for (auto _ : state) {
    queue.Push(i++);
    benchmark::DoNotOptimize(queue.Pop());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncQueuePushPop)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
