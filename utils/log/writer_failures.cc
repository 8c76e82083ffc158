#include "utils/log/writer_failures.h"

#include <cstdio>
#include <exception>

#include "utils/core/format.h"
#include "utils/log/crash.h"
#include "utils/log/safe_logger.h"
#include "utils/text/date_text.h"

namespace utils {
namespace {

constexpr int64_t kFailureReportIntervalNs = int64_t{60} * 1000000000;

}  // namespace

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
  failed(nullptr, std::move(failure), clock);
}

void WriterFailures::failed(ILogWriter* writer, std::exception_ptr failure,
                            const std::function<Time()>& clock) {
  try {
    auto [entry, first] = failures_.try_emplace(writer);
    if (first) {
      entry->second.last_report = clock();
      PanicHandler(std::move(failure));
      return;
    }
    ++entry->second.unreported;
    Time now = clock();
    if (now.Sub(entry->second.last_report) >= kFailureReportIntervalNs) {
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
    Fprintf(stderr, "[%s]日志处理自首次失败(已存储异常文件)后又失败%d次\n", NowString(),
            counted.unreported);
  } else {
    Fprintf(stderr, "[%s]日志输出%v自首次失败(已存储异常文件)后又失败%d次\n", NowString(),
            WriterText(writer), counted.unreported);
  }
  counted.unreported = 0;
  counted.last_report = now;
}

}  // namespace utils
