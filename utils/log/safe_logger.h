// SafeLogger: the asynchronous logger. A log call builds a record and queues it; one background
// worker hands every record to each registered writer, in queue order. A failure while the worker
// handles a record (a writer's, or its own for want of memory) costs that record only: the first
// failure of each writer, and the first of the worker's own, is dumped, later ones are counted and
// reported (WriterFailures), records the worker lost are counted in lostcnt, and the worker goes
// on.
#ifndef UTILS_LOG_SAFE_LOGGER_H_
#define UTILS_LOG_SAFE_LOGGER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "utils/core/error.h"
#include "utils/core/result.h"
#include "utils/log/log_record.h"
#include "utils/log/logger.h"
#include "utils/sync/safe_list.h"
#include "utils/sync/wait_group.h"
#include "utils/text/time.h"

namespace utils {

// A log output: decides itself whether a record passes its level filter.
class ILogWriter {
 public:
  virtual ~ILogWriter() = default;
  virtual void Close() = 0;
  virtual void LogWrite(const std::shared_ptr<const LogRecord>& record) = 0;
};

// Buffers of a pooled log record with more room than this are given back to the system when the
// record returns to the pool, so that a burst of large messages does not stay resident after it.
inline constexpr size_t kPooledRecordRoom = 4096;

// A cleared record from the process-wide pool of log records; it goes back there when its last
// reference is dropped (on whichever thread that is), keeping its buffers up to kPooledRecordRoom.
std::shared_ptr<LogRecord> NewPooledRecord();

class SafeLogger : public FormattingLogger {
  // Only NewSafeLogger makes loggers: a logger always has its queue, its writer list and a worker.
  struct Key {
    explicit Key() = default;
  };
  friend Result<std::shared_ptr<SafeLogger>> NewSafeLogger(int64_t maxcachenum);
  // What the worker shares with the logger; the worker holds it too, so that a writer may drop the
  // logger's last reference on the worker thread and the worker still finishes its drain.
  struct Core;
  std::shared_ptr<Core> core_;
  friend class LoggerTestHooks;
  // Counts a record the full queue refused (the queue then held `count`) and prints the throttled
  // notice.
  void dropRecord(int64_t count);
  // Counts a record the queue refused: dropped when it was full (holding `held`), lost when it
  // was closed by a worker that ended before Close.
  void refused(int64_t held, bool closed);

 public:
  explicit SafeLogger(Key);
  // Closes the logger if nobody did. Off the worker thread it returns once the worker has ended;
  // on it (a writer dropped the last reference) the worker ends after the writer returns.
  ~SafeLogger() override;
  SafeLogger(const SafeLogger&) = delete;
  SafeLogger& operator=(const SafeLogger&) = delete;

  // Builds one record of `level` and `typestr` and queues it; the message is the values printed
  // without a format when `format` is empty, else the format applied to them. The record's Source
  // is "function:line" of the code that called the logging operation. Records logged once Close
  // has begun are dropped.
  void LogMsgf(std::string_view typestr, LogLevel level, std::string_view format, ValuesView values,
               const SourceLoc& loc);
  void LogValues(int64_t level, std::string_view typestr, std::string_view format,
                 ValuesView values, const SourceLoc& loc) override;
  void Log(int64_t level, std::string_view typestr, std::string message,
           const SourceLoc& loc) override;

  // Queues `record` unless the queue holds maxcachenum records or more; a dropped record prints a
  // notice on standard error at most once per 120 seconds. A null record is refused.
  void innerPushCache(std::shared_ptr<const LogRecord> record);
  // Starts the worker; throws std::system_error, leaving the logger closed, when no thread can be
  // started.
  void innerStart();
  // Stops the worker after it has written every record queued before the call, closes the writers
  // and returns when that is done. Called by a writer (on the worker thread) it returns at once;
  // the worker finishes the drain and closes the writers once that writer returns. The first
  // Close prints on standard error how many records the queue limit dropped, when any were, and
  // how many were lost (lostcnt), when any were.
  void Close() override;
  // Returns once the worker has handed every record queued before the call to the writers (at
  // once when the logger is closing, or when called on the worker thread), so that what a job
  // logged shows before what it prints next. Also returns when the worker has ended; the records
  // it could not write are counted in lostcnt.
  void Flush();
  // Registers a writer; it receives every record the worker takes from now on.
  void AddWriter(std::shared_ptr<ILogWriter> writer);

  std::atomic<int32_t> check_flag{0};  // 1 while one caller decides about the overload notice
  Time check_overload_output_t;        // last overload notice; written only under check_flag
  int64_t maxcachenum = 0;             // queue limit; 0 or less: none
  std::atomic<int64_t> dropcnt{0};     // records dropped for the queue limit
  // Records lost to a failure of the worker while it handled them (for want of memory, say), and
  // records logged after the worker ended otherwise than by Close; none reached a writer.
  std::atomic<int64_t>& lostcnt;
  std::shared_ptr<SafeList> listener;  // registered writers (std::shared_ptr<ILogWriter>)
  std::atomic<int> closeFlag{0};       // 1 once Close has begun
  WaitGroup& closeW;                   // counts the running worker
};

// A new, running logger with the queue limit `maxcachenum` and no writers; no logger and an
// error when its worker thread cannot start or there is no memory for the logger.
Result<std::shared_ptr<SafeLogger>> NewSafeLogger(int64_t maxcachenum);

// The qualified name of the function in a compiler's function signature: "int a::b(int)" gives
// a::b.
std::string QualifiedFunctionName(std::string_view signature);

}  // namespace utils

#endif  // UTILS_LOG_SAFE_LOGGER_H_
