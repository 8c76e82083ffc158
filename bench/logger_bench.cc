// The cost of one log call on the asynchronous logger, against spdlog's asynchronous logger on a
// null sink, at 1 and 2 producer threads.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "utils/log/safe_logger.h"

namespace {

class DiscardingWriter : public utils::ILogWriter {
 public:
  void LogWrite(const std::shared_ptr<const utils::LogRecord>&) override {}
  void Close() override {}
};

std::shared_ptr<utils::SafeLogger> logger;
std::shared_ptr<spdlog::logger> reference;

void BM_SafeLoggerErr(benchmark::State& state) {
  if (state.thread_index() == 0) {
    logger = utils::NewSafeLogger(0).value;
    logger->AddWriter(std::make_shared<DiscardingWriter>());
  }
  int64_t i = 0;
  for (auto _ : state) logger->Err({"n=", ++i});
  if (state.thread_index() == 0) {
    logger->Close();
    logger.reset();
  }
}
BENCHMARK(BM_SafeLoggerErr)->Threads(1)->Threads(2)->UseRealTime();

void BM_SpdlogAsyncError(benchmark::State& state) {
  if (state.thread_index() == 0) {
    spdlog::init_thread_pool(8192, 1);
    // Producers never wait on a full queue, as with the logger above.
    reference = std::make_shared<spdlog::async_logger>(
        "bench", std::make_shared<spdlog::sinks::null_sink_mt>(), spdlog::thread_pool(),
        spdlog::async_overflow_policy::overrun_oldest);
  }
  int64_t i = 0;
  for (auto _ : state) reference->error("n={}", ++i);
  if (state.thread_index() == 0) {
    reference->flush();
    reference.reset();
  }
}
BENCHMARK(BM_SpdlogAsyncError)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
