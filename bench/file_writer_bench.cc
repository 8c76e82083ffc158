// Records per second through the asynchronous logger into a per-type file writer, flushing every
// record (cachesize 0) and with a 64 KiB buffer. Each iteration logs a batch of records and closes
// the logger, so the time covers the writing into the file, not only the log calls.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "utils/log/safe_logger.h"
#include "utils/logfile/file_writer.h"

namespace {

void BM_SafeLoggerIntoFileWriter(benchmark::State& state) {
  namespace fs = std::filesystem;
  constexpr int64_t kRecords = 100000;
  const fs::path dir = fs::temp_directory_path() / "gst_file_writer_bench";
  for (auto _ : state) {
    fs::remove_all(dir);
    auto logger = utils::NewSafeLogger(0).value;
    auto writer = utils::NewLoggerTypeFileWriter((dir / "bench.log").string());
    writer->cache_size = state.range(0);
    logger->AddWriter(writer);
    for (int64_t i = 0; i < kRecords; ++i) {
      logger->Errf("station %d decoded, %s", {i, "a message of ordinary length"});
    }
    logger->Close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  fs::remove_all(dir);
}
BENCHMARK(BM_SafeLoggerIntoFileWriter)
    ->Arg(0)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
