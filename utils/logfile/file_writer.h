// LoggerTypeFileWriter: writes every record its level filter accepts into a log file chosen by
// the record's type and by the record itself (the file name is a log-verb format, so a date in it
// starts a new file each day). The writes run on a grouped task pool, one group per record type,
// so each file is written by one thread at a time, in record order.
#ifndef UTILS_LOGFILE_FILE_WRITER_H_
#define UTILS_LOGFILE_FILE_WRITER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "utils/core/error.h"
#include "utils/log/log_record.h"
#include "utils/log/safe_logger.h"
#include "utils/sync/sync_map.h"
#include "utils/task/task_pool.h"

namespace utils {

class LoggerTypeFileWriter;

// Buffers writes to a file; writes larger than the buffer go straight through.
class BufferedFileWriter {
 public:
  BufferedFileWriter(platform::AppendFile* file, size_t size) : file_(file), size_(size) {
    buffer_.reserve(size);
  }
  Error Write(std::string_view data);
  Error Flush();

 private:
  platform::AppendFile* file_;
  size_t size_;
  std::string buffer_;
};

// The open file of one record type; used only by the tasks of its own group, one at a time.
struct loggerTypeFileRec : std::enable_shared_from_this<loggerTypeFileRec> {
  std::atomic<int32_t> poolState{0};  // 1 while handed out from the pool, 0 when given back
  LoggerTypeFileWriter* owner = nullptr;
  std::string lastfilename;  // the expanded name of the open file; empty when none is open
  std::string typestr;
  std::unique_ptr<platform::AppendFile> file;
  std::unique_ptr<BufferedFileWriter> fileWriter;
  int64_t curr_file_size = 0;

  // The task body: writes the record in the task's first argument.
  void onTaskLogRec(MultiGroupTaskRec& task);
  // Makes sure the file for `record` is open.
  Error checkFile(const LogRecord& record);
  // Flushes and closes the file, if one is open.
  void Close();
  // Gives the record back to fileRecPool once.
  void Release2Pool();
};

class LoggerTypeFileWriter : public ILogWriter {
 public:
  LoggerTypeFileWriter() = default;
  LoggerTypeFileWriter(const LoggerTypeFileWriter&) = delete;
  LoggerTypeFileWriter& operator=(const LoggerTypeFileWriter&) = delete;

  void LogWrite(const std::shared_ptr<const LogRecord>& record) override;
  // Waits until every posted write is done, then flushes and closes every file.
  void Close() override;
  // Splits `name` into filenamefmt and fileext (the last "." of the last "/"-element on).
  void ConfigFileFormat(std::string_view name);
  std::shared_ptr<loggerTypeFileRec> checkGetFileRec(const LogRecord& record);

  SyncMap<std::string, std::shared_ptr<loggerTypeFileRec>> typeMap;  // one file per record type
  std::string filenamefmt;
  std::string fileext;
  std::unique_ptr<MultiGroupTask> taskWorker;
  std::string format = "[%D %T] [%L] %M (%S)\r\n";
  LogLevel logLvl = 0;
  LogOp logLvlOp = 0;
  int64_t max_file_size = 0;  // 0 or less: no limit
  int64_t cache_size = 0;     // 0 or less: a 4096-byte buffer flushed after every record
};

// A new, started writer for the file name `name` (log verbs allowed).
std::shared_ptr<LoggerTypeFileWriter> NewLoggerTypeFileWriter(std::string_view name);

// Moves an existing file at `path` out of the way: path.99 … path.1 move up by one (path.100 is
// replaced), then path becomes path.1.
Error CheckRotateFile(const std::string& path);

}  // namespace utils

#endif  // UTILS_LOGFILE_FILE_WRITER_H_
