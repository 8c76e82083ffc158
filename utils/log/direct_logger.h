// DirectLogger: a logger without a thread of its own, for when the asynchronous logger's worker
// cannot start. Each record goes straight to the writers on the calling thread.
#ifndef UTILS_LOG_DIRECT_LOGGER_H_
#define UTILS_LOG_DIRECT_LOGGER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/log/logger.h"
#include "utils/log/safe_logger.h"
#include "utils/log/writer_failures.h"
#include "utils/text/time.h"

namespace utils {

class DirectLogger : public FormattingLogger {
 public:
  explicit DirectLogger(std::vector<std::shared_ptr<ILogWriter>> writers)
      : writers_(std::move(writers)) {}
  ~DirectLogger() override { Close(); }
  DirectLogger(const DirectLogger&) = delete;
  DirectLogger& operator=(const DirectLogger&) = delete;

  // Builds the record as SafeLogger does and hands it to every writer before returning; one
  // record at a time, so writers never run concurrently. Records logged after Close are dropped.
  void Log(int64_t level, std::string_view typestr, std::string message,
           const SourceLoc& loc) override;
  // Closes the writers once, then reports the failures of writers not reported yet; later calls
  // do nothing. A writer may call it from LogWrite.
  void Close() override;

 private:
  friend class LoggerTestHooks;
  // The clock of the writer-failure reports.
  std::function<Time()> clock_ = [] { return Time::Now(); };
  std::mutex mu_;
  std::vector<std::shared_ptr<ILogWriter>> writers_;  // guarded by mu_; emptied by Close
  // Held while writers run, by the thread that runs them: recursive, so that a writer that logs
  // or closes its logger from LogWrite goes on instead of waiting for itself.
  std::recursive_mutex write_mu_;
  // A failing writer is dumped once, then counted (guarded by write_mu_).
  WriterFailures failures_;
};

}  // namespace utils

#endif  // UTILS_LOG_DIRECT_LOGGER_H_
