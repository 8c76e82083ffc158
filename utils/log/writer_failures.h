// How a logger treats a writer that fails: the first failure of each writer is dumped in full (as
// any failing unit of work is), its later failures are only counted, and the count is reported on
// standard error at most once a minute and when the logger closes, so that a writer failing on
// every record cannot flood the disk with dumps. A logger's own failures while it handles records
// follow the same rule. Shared by every logger that runs writers.
#ifndef UTILS_LOG_WRITER_FAILURES_H_
#define UTILS_LOG_WRITER_FAILURES_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "utils/core/any.h"
#include "utils/log/log_record.h"
#include "utils/text/time.h"

namespace utils {

class ILogWriter;

// A failing writer's count is reported at most once in this span.
inline constexpr int64_t kWriterFailureReportIntervalNs = int64_t{60} * 1000000000;

// What %v shows of a writer: its own text when it is a Stringer, else its address; nil for null.
Any WriterText(ILogWriter* writer);

// The failures of the writers of one logger. Not locked: the logger calls it from one thread at a
// time (its worker, or whoever holds its writing lock).
class WriterFailures {
 public:
  // Hands `record` to `writer`. A failure raised there is caught: dumped by PanicHandler when it
  // is the writer's first, else counted, and the count reported when a minute of `clock` has
  // passed since the writer's last report. `clock` is read only when the writer fails.
  void Write(ILogWriter* writer, const std::shared_ptr<const LogRecord>& record,
             const std::function<Time()>& clock);
  // Takes a failure of the logger's own while it handled a record, which cost that record (or
  // more), by the same rule as a writer's.
  void Lost(std::exception_ptr failure, const std::function<Time()>& clock);
  // Reports every count not reported yet; the logger calls it when it closes, while its writers
  // still exist.
  void ReportRest(const Time& now);

 private:
  struct Counted {
    int64_t unreported = 0;
    Time last_report;
  };
  // Dumps, counts or reports a failure of `writer` (null: of the logger's own). Never raises: a
  // report that itself fails (for want of memory) is left out.
  void failed(ILogWriter* writer, std::exception_ptr failure, const std::function<Time()>& clock);
  static void report(ILogWriter* writer, Counted& counted, const Time& now);

  std::unordered_map<ILogWriter*, Counted> failures_;
};

// The same rule for a writer whose failures do not reach its logger (a file writer writes on
// threads of its own), so that a full disk gives a few lines, not one per record: the first
// failure is printed with its reason; later ones are counted with the records they lost and the
// counts reported at most once a minute; ReportTotal gives the totals. Locked: any thread may
// report.
class LostRecords {
 public:
  // A failure that lost `lost` records. `firstLine`, the failure and its reason, is printed when
  // it is the first; else the count is reported when a minute of `clock` has passed since the last
  // report. `writer` names the writer in the count's line.
  void Failed(const std::string& writer, const std::string& firstLine, int64_t lost,
              const std::function<Time()>& clock);
  // Prints "WRITER: records lost in all: N (failures: M)" when there were failures since the
  // last total, unless the only one lost one record (its own line said all); the writer calls it
  // when it closes.
  void ReportTotal(const std::string& writer);
  // Records lost in all.
  int64_t Lost() const;

 private:
  mutable std::mutex mu_;
  int64_t failures_ = 0;            // guarded by mu_
  int64_t lost_ = 0;                // guarded by mu_
  int64_t unreportedFailures_ = 0;  // since the last line; guarded by mu_
  int64_t unreportedLost_ = 0;      // guarded by mu_
  int64_t totalledFailures_ = 0;    // failures_ at the last total; guarded by mu_
  Time lastReport_;                 // guarded by mu_
};

}  // namespace utils

#endif  // UTILS_LOG_WRITER_FAILURES_H_
