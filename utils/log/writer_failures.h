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
#include <unordered_map>

#include "utils/core/any.h"
#include "utils/log/log_record.h"
#include "utils/text/time.h"

namespace utils {

class ILogWriter;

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

}  // namespace utils

#endif  // UTILS_LOG_WRITER_FAILURES_H_
