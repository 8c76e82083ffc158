// The fast number readers against std::from_chars and the C library on short decimal texts.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "basic/number.h"

namespace {

// Texts of coordinates, measurements and counters, by length: state.range(0) 0 picks the mixed
// set (1 to 18 characters), 1 the short ones (up to 8), 2 the long ones (15 to 18).
const std::vector<std::string>& FloatTexts(int64_t set) {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid and later calls build nothing.
  static const std::vector<std::string> kSets[] = {
      {"0", "7", "-42", "3.14159", "0.1", "123456.789", "-0.000123", "6378137.0", "1.5e-7",
       "298.257223563", "-2.5E+10", "4.9e-3", "-4052050.1234", "1234567.891234", "0.000000001",
       "12345678901234567", "-3.8921037e+06", "100"},
      {"0", "7", "-42", "3.14159", "0.1", "100", "1.5e-7", "4.9e-3", "-2.5E+10", "6378137"},
      {"-4052050.12345678", "298.257223563", "1234567.891234", "0.000000001234567",
       "12345678901234567", "-3.8921037123e+06", "40.123456789012", "-116.12345678901"},
  };
  // The index is not checked: `set` must be 0, 1 or 2, the values the Arg calls below pass.
  return kSets[set];
}

const std::vector<std::string>& IntTexts(int64_t set) {
  // Every text fits in int64_t, though some, such as 4294967295, do not fit in a signed 32-bit
  // integer. None starts with a plus sign, which std::from_chars would reject.
  static const std::vector<std::string> kSets[] = {
      {"0", "7", "-42", "1005", "65535", "-2147483648", "4294967295", "123456789", "-987654321012",
       "99999999999999999", "1700000000", "-1", "100000000000000000", "31", "86400000"},
      {"0", "7", "-42", "1005", "65535", "-1", "31", "86400000"},
      {"-987654321012345", "99999999999999999", "100000000000000000", "-12345678901234567",
       "4611686018427387", "123456789012345678"},
  };
  return kSets[set];
}

void BM_StrToFloatDef(benchmark::State& state) {
  // Fetched before the timed loop, so building the static sets is not measured.
  const auto& texts = FloatTexts(state.range(0));
  for (auto _ : state) {
    for (const std::string& s : texts) benchmark::DoNotOptimize(basic::StrToFloatDef(s, 0));
  }
  // One iteration reads the whole set, so the time per iteration grows with the set, while items
  // per second counts single texts: 1000 iterations over the 18 mixed texts make 18000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_StrToFloatDef)->Arg(0)->Arg(1)->Arg(2);

void BM_FromCharsDouble(benchmark::State& state) {
  const auto& texts = FloatTexts(state.range(0));
  for (auto _ : state) {
    for (const std::string& s : texts) {
      // Reset for each text, because std::from_chars leaves the value untouched when it fails; the
      // result code is not looked at.
      double v = 0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_FromCharsDouble)->Arg(0)->Arg(1)->Arg(2);

void BM_Strtod(benchmark::State& state) {
  const auto& texts = FloatTexts(state.range(0));
  for (auto _ : state) {
    // std::strtod takes no length and stops at the terminating null, hence c_str() here and a
    // pointer range for std::from_chars.
    for (const std::string& s : texts) benchmark::DoNotOptimize(std::strtod(s.c_str(), nullptr));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_Strtod)->Arg(0)->Arg(1)->Arg(2);

void BM_ParseInt64(benchmark::State& state) {
  const auto& texts = IntTexts(state.range(0));
  for (auto _ : state) {
    // Only the value is consumed; DoNotOptimize keeps the compiler from dropping the call as
    // unused.
    for (const std::string& s : texts) benchmark::DoNotOptimize(basic::ParseInt64(s).value);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_ParseInt64)->Arg(0)->Arg(1)->Arg(2);

void BM_FromCharsInt64(benchmark::State& state) {
  const auto& texts = IntTexts(state.range(0));
  for (auto _ : state) {
    for (const std::string& s : texts) {
      int64_t v = 0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_FromCharsInt64)->Arg(0)->Arg(1)->Arg(2);

void BM_Strtoll(benchmark::State& state) {
  const auto& texts = IntTexts(state.range(0));
  for (auto _ : state) {
    for (const std::string& s : texts) {
      // Base 10 matches the default of std::from_chars, so both read the same digits the same way.
      benchmark::DoNotOptimize(std::strtoll(s.c_str(), nullptr, 10));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
// The same three arguments as the other integer benchmarks, so rows with equal arguments compare
// the same texts.
BENCHMARK(BM_Strtoll)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
