/*
 * Turns repeated log-writing failures into a few stderr lines instead of one per failure. In both
 * classes the first failure is told at once, later ones are only counted, and a count is printed
 * when a new failure comes at least kWriterFailureReportIntervalNs after the last report.
 * ReportRest and ReportTotal print what is still untold at the end. WriterFailures takes no lock,
 * so its callers must not overlap; LostRecords guards its counters with mu_.
 */
#include "utils/log/writer_failures.h"

#include <exception>

#include "utils/core/error_output.h"
#include "utils/core/format.h"
#include "utils/log/crash.h"
#include "utils/log/safe_logger.h"
#include "utils/text/date_text.h"

namespace utils {

Any WriterText(ILogWriter* writer) {
  if (writer == nullptr) return Any();
  if (const auto* named = dynamic_cast<const Stringer*>(writer)) return Any(named->String());
  return Any(static_cast<const void*>(writer));
}

void WriterFailures::Write(ILogWriter* writer, const std::shared_ptr<const LogRecord>& record,
                           const std::function<Time()>& clock) {
  try {
    writer->LogWrite(record);
  } catch (...) {
    failed(writer, std::current_exception(), clock);
  }
}

void WriterFailures::Lost(std::exception_ptr failure, const std::function<Time()>& clock) {
  // The null key gives failures that belong to no writer their own entry and wording.
  failed(nullptr, std::move(failure), clock);
}

void WriterFailures::failed(ILogWriter* writer, std::exception_ptr failure,
                            const std::function<Time()>& clock) {
  try {
    // The entry is made before the dump, so even if PanicHandler throws, the next failure is
    // counted, not dumped again. With 101 failures, the last a full interval later, one is dumped
    // and 100 reported.
    auto [entry, first] = failures_.try_emplace(writer);
    if (first) {
      entry->second.last_report = clock();
      PanicHandler(std::move(failure));
      return;
    }
    ++entry->second.unreported;
    Time now = clock();
    if (now.Sub(entry->second.last_report) >= kWriterFailureReportIntervalNs) {
      report(writer, entry->second, now);
    }
  } catch (...) {
  }
}

void WriterFailures::ReportRest(const Time& now) {
  for (auto& [writer, counted] : failures_) {
    if (counted.unreported <= 0) continue;
    try {
      report(writer, counted, now);
    } catch (...) {  // no memory for the report
    }
  }
}

void WriterFailures::report(ILogWriter* writer, Counted& counted, const Time& now) {
  if (writer == nullptr) {
    WriteStderr({Sprintf("[%s]日志处理自首次失败(已存储异常文件)后又失败%d次\n", NowString(),
                         counted.unreported)});
  } else {
    WriteStderr({Sprintf("[%s]日志输出%v自首次失败(已存储异常文件)后又失败%d次\n", NowString(),
                         WriterText(writer), counted.unreported)});
  }
  // Cleared only after the write, so a report that throws keeps its count for the next one.
  counted.unreported = 0;
  counted.last_report = now;
}

void LostRecords::Failed(const std::string& writer, const std::string& firstLine, int64_t lost,
                         const std::function<Time()>& clock) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const bool first = failures_ == 0;
    ++failures_;
    lost_ += lost;
    if (first) {
      lastReport_ = clock();
      line = firstLine;
    } else {
      ++unreportedFailures_;
      // Excludes the first failure's loss, which firstLine covers; lost_ includes it.
      unreportedLost_ += lost;
      const Time now = clock();
      if (now.Sub(lastReport_) >= kWriterFailureReportIntervalNs) {
        line = Sprintf("[%s]%s: records lost since the last report: %d (failures: %d)\n",
                       NowString(), writer, unreportedLost_, unreportedFailures_);
        unreportedFailures_ = 0;
        unreportedLost_ = 0;
        lastReport_ = now;
      }
    }
  }
  // Written after mu_ is released, so slow stderr does not block other callers.
  if (!line.empty()) WriteStderr({line});
}

void LostRecords::ReportTotal(const std::string& writer) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Equal when nothing failed or nothing new failed since the last total, so repeated calls stay
    // silent.
    if (failures_ == totalledFailures_) return;
    // A single failure that lost a single record was said in full by its own line.
    const bool saidInFull = failures_ == 1 && lost_ == 1;
    totalledFailures_ = failures_;
    unreportedFailures_ = 0;
    unreportedLost_ = 0;
    if (saidInFull) return;
    line = Sprintf("%s: records lost in all: %d (failures: %d)\n", writer, lost_, failures_);
  }
  WriteStderr({line});
}

int64_t LostRecords::Lost() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lost_;
}

}  // namespace utils
