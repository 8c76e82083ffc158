// LoggerTypeFileWriter: writes every record its level filter accepts into a log file chosen by
// the record's type and by the record itself (the file name is a log-verb format, so a date in it
// starts a new file each day). The writes run on a grouped task pool, one group per writer and
// record type, so each file is written by one thread at a time, in record order. All file writers
// share one process-wide pool, so that many writers cost no more threads than one.
#ifndef UTILS_LOGFILE_FILE_WRITER_H_
#define UTILS_LOGFILE_FILE_WRITER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folder.h"
#include "platform/platform.h"
#include "utils/core/error.h"
#include "utils/log/log_record.h"
#include "utils/log/safe_logger.h"
#include "utils/log/writer_failures.h"
#include "utils/logfile/buffered_file_writer.h"
#include "utils/sync/sync_map.h"
#include "utils/task/task_pool.h"

namespace utils {

class LoggerTypeFileWriter;

// The largest write buffer of a file writer: a larger cache_size is cut to it.
inline constexpr int64_t kMaxFileWriterCacheSize = int64_t{64} << 20;
// The most workers the shared pool of the file writers runs at once.
inline constexpr int32_t kMaxFileWriterThreads = 64;
// How long LogWrite waits for room in a full queue before it drops the record (and, until the
// queue takes a record again, drops without waiting).
inline constexpr std::chrono::milliseconds kFileWriterPostWait{5000};

// The open file of one record type; used only by the tasks of its own group, one at a time.
struct loggerTypeFileRec : std::enable_shared_from_this<loggerTypeFileRec> {
  std::atomic<int32_t> poolState{0};  // 1 while handed out from the pool, 0 when given back
  LoggerTypeFileWriter* owner = nullptr;
  std::string lastfilename;  // the expanded name of the open file; empty when none is open
  std::string typestr;
  // The open file and its writer: both set, or both null (a failed open leaves no half state).
  std::unique_ptr<platform::AppendFile> file;
  std::unique_ptr<BufferedFileWriter> fileWriter;
  int64_t curr_file_size = 0;

  // The task body: writes the record in the task's first argument.
  void onTaskLogRec(MultiGroupTaskRec& task);
  // Makes sure the file for `record` is open: on success fileWriter is usable. A file that another
  // process rotated away is left for the one now at its name.
  Error checkFile(const LogRecord& record);
  // Opens `path` (the expanded `name` with type and extension) under its lock, rotating what is
  // there first when `rotate`.
  Error openFile(const std::string& name, const std::string& path, bool rotate);
  // Flushes and closes the file, if one is open, and forgets its name.
  void Close();
  // Reports a failure that lost `lost` records through the owner's LostRecords.
  void reportFailure(const std::string& line, int64_t lost);
  // Gives the record back to fileRecPool once.
  void Release2Pool();
};

class LoggerTypeFileWriter : public ILogWriter {
 public:
  LoggerTypeFileWriter();
  // Closes the writer if nobody did: buffered lines reach their files.
  ~LoggerTypeFileWriter() override;
  LoggerTypeFileWriter(const LoggerTypeFileWriter&) = delete;
  LoggerTypeFileWriter& operator=(const LoggerTypeFileWriter&) = delete;

  // Filters, then posts the write. When the record type's queue is full it waits for room (up to
  // post_wait), so that a slow disk slows the logger, whose queue limit and overload
  // notice then account for what is dropped. A record still refused is dropped, counted in
  // dropped_cnt and reported on standard error.
  void LogWrite(const std::shared_ptr<const LogRecord>& record) override;
  // Waits until every posted write is done, then flushes and closes every file; records written
  // after it are ignored. Should the writes make no progress for 30 s (a write hanging in the
  // system), it reports how many are left and returns; the destructor finishes the job.
  void Close() override;
  // Splits `name` into filenamefmt and fileext (the last "." of the last "/"-element on).
  void ConfigFileFormat(std::string_view name);
  std::shared_ptr<loggerTypeFileRec> checkGetFileRec(const LogRecord& record);

  SyncMap<std::string, std::shared_ptr<loggerTypeFileRec>> typeMap;  // one file per record type
  std::string filenamefmt;
  std::string fileext;
  std::shared_ptr<MultiGroupTask> taskWorker;  // the shared pool of all file writers
  std::string format = "[%D %T] [%L] %M (%S)\r\n";
  LogLevel logLvl = 0;
  LogOp logLvlOp = 0;
  int64_t max_file_size = 0;  // 0 or less: no limit
  int64_t cache_size = 0;     // 0 or less: a 4096-byte buffer flushed after every record
  // The largest buffer a file gets, whatever cache_size says; tests lower it.
  int64_t max_cache_size = kMaxFileWriterCacheSize;
  // The folder that file names are relative to, reached by handle: a confined one for
  // configurations that nobody vouches for (no name may leave it or pass a link). Null: names as
  // given, links followed.
  std::shared_ptr<platform::Folder> folder;
  // Records dropped because their queue stayed full.
  std::atomic<int64_t> dropped_cnt{0};
  // Failures to open, write or flush a file, and the records they lost: the first is printed with
  // its reason, the counts at most once a minute and in all at Close.
  LostRecords lost_records;
  // The time of those reports; tests set it before records arrive.
  std::function<Time()> Clock = [] { return Time::Now(); };
  // How long LogWrite waits for room in a full queue; tests shorten or lengthen it. Read by
  // LogWrite without a lock: set it before records arrive, or on the thread that calls LogWrite.
  std::chrono::milliseconds post_wait = kFileWriterPostWait;
  // Runs before each record is written; lets tests slow the writes down.
  std::function<void()> OnBeforeWrite;

 private:
  // Ends one posted write: lowers pending_ and wakes whoever waits for it.
  void taskDone();
  // Close; with `may_give_up` false it waits for every posted write however long it takes, also
  // after a Close that gave up.
  void closeWriter(bool may_give_up);

  const uint64_t serial_;  // tells this writer's groups from other writers' in the shared pool
  std::atomic<bool> closed_{false};
  bool wedged_ = false;  // a record was dropped and no post has succeeded since; LogWrite only
  std::mutex pending_mu_;
  std::condition_variable pending_cv_;
  int64_t pending_ = 0;  // posted writes not yet done; guarded by pending_mu_
};

// A new, started writer for the file name `name` (log verbs allowed).
std::shared_ptr<LoggerTypeFileWriter> NewLoggerTypeFileWriter(std::string_view name);

}  // namespace utils

#endif  // UTILS_LOGFILE_FILE_WRITER_H_
