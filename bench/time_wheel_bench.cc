// Timing wheel: placing many timers with the same wait (each placement is a lookup in the wheel's
// index, not a walk past the records already due at the same tick), and with spread waits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "basic/time_wheel.h"

namespace {

// One iteration places state.range(0) timers on a fresh wheel of the process-wide shape (500 ms,
// 7200 slots); `spread` gives each its own wait, else all wait 10 s.
void PlaceTimers(benchmark::State& state, bool spread) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto wheel = basic::NewTimeWheelWorker(std::chrono::milliseconds(500), 7200, nullptr);
    std::vector<std::shared_ptr<basic::WakeSignal>> signals;
    signals.reserve(static_cast<size_t>(n));
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      const auto wait = spread ? std::chrono::milliseconds(10 + (i * 7919) % 7'200'000)
                               : std::chrono::milliseconds(10'000);
      signals.push_back(wheel->After(wait));
    }
    state.PauseTiming();
    wheel->Stop();  // wakes every waiter
    wheel.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlaceEqualTimers(benchmark::State& state) { PlaceTimers(state, false); }
BENCHMARK(BM_PlaceEqualTimers)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlaceSpreadTimers(benchmark::State& state) { PlaceTimers(state, true); }
BENCHMARK(BM_PlaceSpreadTimers)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
