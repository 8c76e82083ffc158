// The cost of one throw and catch, eight calls deep, with the throw hook recording the raw frames
// of the throwing thread (hook:1) and with the recording switched off (hook:0).
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "platform/throw_stack.h"

namespace {

__attribute__((noinline)) void Raise(int depth) {
  if (depth == 0) throw std::runtime_error("bench");
  Raise(depth - 1);
  benchmark::ClobberMemory();  // keeps the recursion from becoming a loop
}

void BM_ThrowAndCatch(benchmark::State& state) {
  platform::SetThrowCapture(state.range(0) != 0);
  for (auto _ : state) {
    try {
      Raise(8);
    } catch (const std::exception& e) {
      benchmark::DoNotOptimize(&e);
    }
  }
  platform::SetThrowCapture(true);
}
BENCHMARK(BM_ThrowAndCatch)->ArgName("hook")->Arg(0)->Arg(1)->Arg(0)->Arg(1);

}  // namespace
