#include "utils/logfile/file_writer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "utils/core/error_output.h"
#include "utils/core/format.h"
#include "utils/core/scope_exit.h"
#include "utils/logfile/rotate_file.h"
#include "utils/sync/object_pool.h"

namespace utils {
namespace {

// The process-wide pool of idle file records, closed before they come back. A writer holds one
// per record type and gives them all back when it closes; 256 keeps the records of a few writers
// with many types for the next ones, and frees what a larger burst leaves.
class FileRecPool {
 public:
  std::shared_ptr<loggerTypeFileRec> Take() {
    std::shared_ptr<loggerTypeFileRec> rec = idle_.Take();
    if (!rec) rec = std::make_shared<loggerTypeFileRec>();
    rec->owner = nullptr;
    rec->lastfilename.clear();
    rec->typestr.clear();
    rec->curr_file_size = 0;
    rec->poolState = 1;
    return rec;
  }
  void Put(std::shared_ptr<loggerTypeFileRec> rec) { idle_.GiveBack(std::move(rec)); }

 private:
  ObjectPool<std::shared_ptr<loggerTypeFileRec>, 256> idle_;
};

FileRecPool& fileRecPool() {
  static FileRecPool pool;
  return pool;
}

// The pool that runs the writes of every file writer. Made on first use and never stopped: its
// idle workers do not hold the process, and it outlives every writer's Close.
std::shared_ptr<MultiGroupTask> sharedFileWriterPool() {
  static std::shared_ptr<MultiGroupTask>* pool = [] {
    std::shared_ptr<MultiGroupTask> made = NewMultiGroupTask();
    made->channel_max_queue_size = 4096;
    made->free_channel_timeout_secs = 60.0;
    made->config_max_work_num = kMaxFileWriterThreads;
    made->config_min_work_num = 5;
    made->config_grow_work_if_task_num = 5;
    made->config_remove_flag = 1;
    // A task found in a channel after it was dropped still runs: it was accepted.
    made->OnFatalCallBack = [](MultiGroupTask&, const MultiGroupTaskRecPtr& task, const Error&) {
      task->CallBack();
    };
    made->Start();
    return new std::shared_ptr<MultiGroupTask>(std::move(made));
  }();
  return *pool;
}

std::atomic<uint64_t> next_writer_serial{1};

}  // namespace

void loggerTypeFileRec::Release2Pool() {
  int32_t handed_out = 1;
  if (!poolState.compare_exchange_strong(handed_out, 0)) return;
  fileRecPool().Put(shared_from_this());
}

void loggerTypeFileRec::reportFailure(const std::string& line, int64_t lost) {
  owner->lost_records.Failed(Sprintf("FileLogWriter(%q)", owner->filenamefmt), line, lost,
                             owner->test_hooks.clock);
}

void loggerTypeFileRec::Close() {
  lastfilename.clear();
  if (fileWriter) {
    if (Error err = fileWriter->Flush()) {
      reportFailure(Sprintf("FileLogWriter(%s) flush err %s\n", owner->filenamefmt, err.Text()),
                    fileWriter->TakeLost());
    }
  }
  fileWriter.reset();
  file.reset();
}

namespace {

// The folder of a writer's file names.
const platform::Folder& FolderOf(const LoggerTypeFileWriter& writer) {
  return writer.folder ? *writer.folder : *platform::Folder::Anywhere();
}

}  // namespace

Error loggerTypeFileRec::checkFile(const LogRecord& record) {
  std::string name = FormatLogRecord(owner->filenamefmt, &record);
  if (name.empty()) {
    return Errorf("the file name %q gives an empty name; the record is not written",
                  owner->filenamefmt + owner->fileext);
  }
  std::string path = name;
  if (!record.Typestr.empty()) path += "-" + record.Typestr;
  path += owner->fileext;
  if (name == lastfilename && fileWriter) {
    if (FolderOf(*owner).StillNames(path, *file)) return Error();
    // Another process rotated the file (what this one wrote is in the numbered copy): the file now
    // at the name is the shared one, and is not rotated again.
    Close();
    return openFile(name, path, false);
  }
  Close();
  return openFile(name, path, true);
}

Error loggerTypeFileRec::openFile(const std::string& name, const std::string& path, bool rotate) {
  const platform::Folder& folder = FolderOf(*owner);
  std::string error;
  // Writers of other processes rotate and open the same name under the same lock.
  std::unique_ptr<platform::FileLock> lock = folder.Lock(path, error);
  // Names may come from untrusted configuration: their control characters are shown escaped.
  if (!lock) return Error::New(EscapeControls(error));
  if (rotate) {
    if (Error err = CheckRotateFile(path, folder)) return err;
  }
  std::unique_ptr<platform::AppendFile> opened = folder.OpenAppend(path, error);
  if (!opened) return Error::New(EscapeControls(error));
  // Published together, once complete.
  const int64_t size = owner->cache_size > 0
                           ? std::min(owner->cache_size, owner->test_hooks.max_cache_size)
                           : int64_t{4096};
  fileWriter = std::make_unique<BufferedFileWriter>(opened.get(), static_cast<size_t>(size));
  file = std::move(opened);
  lastfilename = name;
  curr_file_size = 0;
  return Error();
}

void loggerTypeFileRec::onTaskLogRec(MultiGroupTaskRec& task) {
  const LogRecord* record = task.Args.empty() ? nullptr : task.Args[0].Get<const LogRecord>();
  if (record == nullptr) return;
  if (owner->test_hooks.before_write) owner->test_hooks.before_write();
  if (Error err = checkFile(*record)) {
    reportFailure(Sprintf("FileLogWriter(%q): %s\n", owner->filenamefmt, err.Text()), 1);
    return;
  }
  std::string line = FormatLogRecord(owner->format, record);
  if (Error err = fileWriter->Write(line)) {
    reportFailure(Sprintf("FileLogWriter(%q): %s\n", owner->filenamefmt, err.Text()),
                  fileWriter->TakeLost());
    return;
  }
  curr_file_size += static_cast<int64_t>(line.size());
  if (owner->cache_size <= 0) {
    if (Error err = fileWriter->Flush()) {
      reportFailure(Sprintf("FileLogWriter(%s) flush err %s\n", owner->filenamefmt, err.Text()),
                    fileWriter->TakeLost());
    }
  }
  if (owner->max_file_size > 0 && curr_file_size >= owner->max_file_size) {
    Close();
    curr_file_size = 0;
    lastfilename.clear();
  }
}

void LoggerTypeFileWriter::ConfigFileFormat(std::string_view name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    fileext = std::string(name.substr(dot));
    filenamefmt = std::string(name.substr(0, dot));
  } else {
    fileext.clear();
    filenamefmt = std::string(name);
  }
}

std::shared_ptr<loggerTypeFileRec> LoggerTypeFileWriter::checkGetFileRec(const LogRecord& record) {
  std::shared_ptr<loggerTypeFileRec> fresh = fileRecPool().Take();
  fresh->typestr = record.Typestr;
  fresh->owner = this;
  auto [rec, existed] = typeMap.LoadOrStore(record.Typestr, fresh);
  if (existed) fresh->Release2Pool();
  return rec;
}

LoggerTypeFileWriter::LoggerTypeFileWriter() : serial_(next_writer_serial.fetch_add(1)) {}

LoggerTypeFileWriter::~LoggerTypeFileWriter() { closeWriter(false); }

void LoggerTypeFileWriter::Close() { closeWriter(true); }

void LoggerTypeFileWriter::taskDone() {
  // Notified under the lock: once the waiter in the destructor sees 0 and frees the writer, this
  // call no longer touches it.
  std::lock_guard<std::mutex> lock(pending_mu_);
  --pending_;
  pending_cv_.notify_all();
}

void LoggerTypeFileWriter::LogWrite(const std::shared_ptr<const LogRecord>& record) {
  if (closed_.load() || taskWorker == nullptr) return;
  if (!LogOpAccepts(logLvlOp, logLvl, record->Level)) return;
  std::shared_ptr<loggerTypeFileRec> rec = checkGetFileRec(*record);
  MultiGroupTaskRecPtr task = NewMultiGroupTaskRec();
  task->Args.push_back(Any(record));
  // The task reports its end however the write went; the writer is not freed before that.
  task->Cb = [this, rec](MultiGroupTaskRec& t) {
    ScopeExit done([this] { taskDone(); });
    rec->onTaskLogRec(t);
  };
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    ++pending_;
  }
  MultiGroupTask& pool = *taskWorker;
  const Any group(Sprintf("%d:%s", serial_, record->Typestr));
  const auto deadline = std::chrono::steady_clock::now() + test_hooks.post_wait;
  for (;;) {
    Error err = pool.PostTask(group, task);
    if (!err) break;
    const bool full = err.Kind() == ErrorKind::kQueueFull;
    const bool marked = err.Kind() == ErrorKind::kQueueClosing;
    // A channel being cleaned up leaves the map in a moment: post again on a fresh one. A full
    // queue drains as this writer's writes end, each of which wakes this wait.
    if ((full || marked) && !(full && wedged_) && std::chrono::steady_clock::now() < deadline) {
      std::unique_lock<std::mutex> lock(pending_mu_);
      pending_cv_.wait_for(lock,
                           marked ? std::chrono::milliseconds(1) : std::chrono::milliseconds(10));
      continue;
    }
    taskDone();
    // One line per episode: later records are dropped at once until a post succeeds again.
    if (!wedged_) {
      WriteStderr({Sprintf("FileLogWriter(%q): record of type %q dropped: %s\n", filenamefmt,
                           record->Typestr, err.Text())});
    }
    wedged_ = full;
    dropped_cnt.fetch_add(1);
    return;
  }
  wedged_ = false;
  // Without any worker (none could be started yet) the task would wait: try to start one.
  if (pool.worker_num.load() == 0) pool.checkGrowWork();
}

void LoggerTypeFileWriter::closeWriter(bool may_give_up) {
  const bool first = !closed_.exchange(true);
  // Every posted write ends: the pool runs each accepted task, and a worker is started here when
  // there is none. Close gives up after a long time without progress (a write hanging in the
  // system) rather than hang the shutdown; the destructor cannot, since the writes use the
  // writer.
  constexpr auto kStall = std::chrono::seconds(30);
  int64_t left = 0;
  {
    std::unique_lock<std::mutex> lock(pending_mu_);
    auto stall_deadline = std::chrono::steady_clock::now() + kStall;
    int64_t seen = pending_;
    while (pending_ > 0 && (!may_give_up || std::chrono::steady_clock::now() < stall_deadline)) {
      if (taskWorker != nullptr && taskWorker->worker_num.load() == 0) {
        lock.unlock();
        taskWorker->checkGrowWork();
        lock.lock();
      }
      pending_cv_.wait_for(lock, std::chrono::milliseconds(100));
      if (pending_ != seen) {
        seen = pending_;
        stall_deadline = std::chrono::steady_clock::now() + kStall;
      }
    }
    left = pending_;
  }
  if (first && left > 0) {
    WriteStderr(
        {Sprintf("FileLogWriter(%q): %d records not written at close\n", filenamefmt, left)});
  }
  int64_t dropped = dropped_cnt.load();
  if (first && dropped > 0) {
    WriteStderr({Sprintf("FileLogWriter(%q): %d records dropped in all\n", filenamefmt, dropped)});
  }
  std::vector<std::string> types;
  typeMap.Range([&](const std::string& type, const std::shared_ptr<loggerTypeFileRec>& rec) {
    // A record that a late write may still use stays open and out of the pool; the destructor
    // closes it once that write has ended.
    if (left == 0) {
      rec->Close();
      rec->Release2Pool();
    }
    types.push_back(type);
    return true;
  });
  if (left == 0) {
    for (const std::string& type : types) typeMap.Delete(type);
  }
  // After the last flushes, which may fail too.
  lost_records.ReportTotal(Sprintf("FileLogWriter(%q)", filenamefmt));
}

std::shared_ptr<LoggerTypeFileWriter> NewLoggerTypeFileWriter(std::string_view name) {
  auto writer = std::make_shared<LoggerTypeFileWriter>();
  writer->taskWorker = sharedFileWriterPool();
  writer->filenamefmt = std::string(name);
  writer->ConfigFileFormat(name);
  return writer;
}

}  // namespace utils
