// Records per second through the asynchronous logger into a per-type file writer, flushing every
// record (cachesize 0) and with a 64 KiB buffer.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "utils/log/safe_logger.h"
#include "utils/logfile/file_writer.h"

namespace {

void BM_SafeLoggerIntoFileWriter(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "gst_file_writer_bench";
  fs::remove_all(dir);
  auto logger = utils::NewSafeLogger(0);
  auto writer = utils::NewLoggerTypeFileWriter((dir / "bench.log").string());
  writer->cache_size = state.range(0);
  logger->AddWriter(writer);
  int64_t records = 0;
  for (auto _ : state) {
    logger->Errf("station %d decoded, %s", {++records, "a message of ordinary length"});
  }
  // Every record is in its file when Close returns: the time includes the writing.
  logger->Close();
  state.SetItemsProcessed(records);
  fs::remove_all(dir);
}
BENCHMARK(BM_SafeLoggerIntoFileWriter)->Arg(0)->Arg(65536)->UseRealTime()->Unit(
    benchmark::kMillisecond)->Iterations(200000);

}  // namespace
