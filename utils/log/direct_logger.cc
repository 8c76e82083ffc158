/*
 * Passes log records to a list of writers on the calling thread: Log and Close take write_mu_
 * first and mu_ inside it, and mu_ is released before a writer runs.
 */
#include "utils/log/direct_logger.h"

#include "utils/log/crash.h"

namespace utils {

void DirectLogger::Log(int64_t level, std::string_view typestr, std::string message,
                       const SourceLoc& loc) {
  auto record = std::make_shared<LogRecord>();
  record->Level = level;
  record->Created = Time::Now();
  if (loc.line() != 0) {
    record->Source = QualifiedFunctionName(loc.function_name()) + ":" + std::to_string(loc.line());
  }
  record->Typestr.assign(typestr);
  record->Msg = std::move(message);
  std::lock_guard<std::recursive_mutex> writing(write_mu_);
  // A copy, because a writer may call Close from LogWrite, which empties writers_ while the loop
  // below runs.
  std::vector<std::shared_ptr<ILogWriter>> writers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    writers = writers_;
  }
  // The others still get the record when one writer fails.
  for (const auto& writer : writers) failures_.Write(writer.get(), record, clock_);
}

void DirectLogger::Close() {
  std::lock_guard<std::recursive_mutex> writing(write_mu_);
  std::vector<std::shared_ptr<ILogWriter>> writers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The swap leaves writers_ empty, so a second Close finds nothing to close or report.
    writers.swap(writers_);
  }
  for (const auto& writer : writers) RunProtected([&] { writer->Close(); });
  if (!writers.empty()) failures_.ReportRest(clock_());
}

}  // namespace utils
