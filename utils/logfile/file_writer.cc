#include "utils/logfile/file_writer.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "utils/core/format.h"
#include "utils/core/fs_path.h"
#include "utils/fs/file_helpers.h"
#include "utils/fs/paths.h"
#include "utils/text/date_text.h"

namespace utils {
namespace {

// The process-wide pool of idle file records.
class FileRecPool {
 public:
  std::shared_ptr<loggerTypeFileRec> Take() {
    std::shared_ptr<loggerTypeFileRec> rec;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        rec = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!rec) rec = std::make_shared<loggerTypeFileRec>();
    rec->owner = nullptr;
    rec->lastfilename.clear();
    rec->typestr.clear();
    rec->curr_file_size = 0;
    rec->poolState = 1;
    return rec;
  }
  void Put(std::shared_ptr<loggerTypeFileRec> rec) {
    std::lock_guard<std::mutex> lock(mu_);
    idle_.push_back(std::move(rec));
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<loggerTypeFileRec>> idle_;  // guarded by mu_
};

FileRecPool& fileRecPool() {
  static FileRecPool pool;
  return pool;
}

void PrintError(const std::string& text) { std::fputs(text.c_str(), stderr); }

}  // namespace

Error BufferedFileWriter::Write(std::string_view data) {
  if (buffer_.size() + data.size() > size_) {
    if (Error err = Flush()) return err;
  }
  if (data.size() >= size_) {
    return file_->Write(data) ? Error() : Errorf("write failed");
  }
  buffer_.append(data);
  return Error();
}

Error BufferedFileWriter::Flush() {
  if (buffer_.empty()) return Error();
  bool ok = file_->Write(buffer_);
  buffer_.clear();
  return ok ? Error() : Errorf("write failed");
}

void loggerTypeFileRec::Release2Pool() {
  int32_t handed_out = 1;
  if (!poolState.compare_exchange_strong(handed_out, 0)) return;
  fileRecPool().Put(shared_from_this());
}

void loggerTypeFileRec::Close() {
  if (!file) return;
  fileWriter->Flush();
  fileWriter.reset();
  file.reset();
}

Error loggerTypeFileRec::checkFile(const LogRecord& record) {
  std::string name = FormatLogRecord(owner->filenamefmt, &record);
  if (name.empty()) {
    return Errorf("the file name %q gives an empty name; the record is not written",
                  owner->filenamefmt + owner->fileext);
  }
  if (name == lastfilename) return Error();
  Close();
  std::string path = name;
  if (!record.Typestr.empty()) path += "-" + record.Typestr;
  path += owner->fileext;
  if (Error err = CheckRotateFile(path)) return err;
  if (Error err = ForceCreateFilePath(path)) return err;
  std::string error;
  file = platform::AppendFile::Open(path, error);
  if (!file) return Error::New(error);
  lastfilename = name;
  curr_file_size = 0;
  fileWriter = std::make_unique<BufferedFileWriter>(
      file.get(), owner->cache_size > 0 ? static_cast<size_t>(owner->cache_size) : 4096);
  return Error();
}

void loggerTypeFileRec::onTaskLogRec(MultiGroupTaskRec& task) {
  const LogRecord* record = task.Args.empty() ? nullptr : task.Args[0].Get<const LogRecord>();
  if (record == nullptr) return;
  if (Error err = checkFile(*record)) {
    PrintError(Sprintf("FileLogWriter(%q): %s\n", owner->filenamefmt, err.Text()));
    return;
  }
  std::string line = FormatLogRecord(owner->format, record);
  if (Error err = fileWriter->Write(line)) {
    PrintError(Sprintf("FileLogWriter(%q): %s\n", owner->filenamefmt, err.Text()));
    return;
  }
  curr_file_size += static_cast<int64_t>(line.size());
  if (owner->cache_size <= 0) {
    if (Error err = fileWriter->Flush()) {
      PrintError(Sprintf("FileLogWriter(%s) flush err %s\n", owner->filenamefmt, err.Text()));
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

void LoggerTypeFileWriter::LogWrite(const std::shared_ptr<const LogRecord>& record) {
  if (!LogOpAccepts(logLvlOp, logLvl, record->Level)) return;
  std::shared_ptr<loggerTypeFileRec> rec = checkGetFileRec(*record);
  auto task = std::make_shared<MultiGroupTaskRec>();
  task->Args.push_back(Any(record));
  task->Cb = [rec](MultiGroupTaskRec& t) { rec->onTaskLogRec(t); };
  // A full queue of this type or a stopped pool drops the record.
  taskWorker->PostTask(Any(record->Typestr), task);
}

void LoggerTypeFileWriter::Close() {
  taskWorker->Stop();
  std::vector<std::string> types;
  typeMap.Range([&](const std::string& type, const std::shared_ptr<loggerTypeFileRec>& rec) {
    rec->Close();
    rec->Release2Pool();
    types.push_back(type);
    return true;
  });
  for (const std::string& type : types) typeMap.Delete(type);
}

std::shared_ptr<LoggerTypeFileWriter> NewLoggerTypeFileWriter(std::string_view name) {
  auto writer = std::make_shared<LoggerTypeFileWriter>();
  writer->taskWorker = NewMultiGroupTask();
  MultiGroupTask& pool = *writer->taskWorker;
  pool.channel_max_queue_size = 4096;
  pool.free_channel_timeout_secs = 60.0;
  pool.config_max_work_num = 1024;
  pool.config_min_work_num = 5;
  pool.config_grow_work_if_task_num = 5;
  pool.config_remove_flag = 1;
  writer->filenamefmt = std::string(name);
  writer->ConfigFileFormat(name);
  pool.Start();
  return writer;
}

Error CheckRotateFile(const std::string& path) {
  namespace fs = std::filesystem;
  if (!FileIsExists(path)) return Error();
  int failures = 0;
  std::string last_move;
  for (int n = 99; n >= 1; --n) {
    std::string from = Sprintf("%s.%d", path, n);
    if (!FileIsExists(from)) continue;
    std::string to = Sprintf("%s.%d", path, n + 1);
    std::error_code ec;
    fs::rename(FsPath(from), FsPath(to), ec);
    if (ec) {
      ++failures;
      last_move = Sprintf("rename %s %s: %s", from, to, ec.message());
    }
  }
  if (failures > 0) {
    PrintError(Sprintf("[%s]CheckRotateFile, errcnt:%d, last err:%v\r\n", NowString(), failures,
                       last_move));
  }
  std::error_code ec;
  fs::rename(FsPath(path), FsPath(path + ".1"), ec);
  if (ec) {
    return Errorf("CheckRotateFile Rename: %s\n",
                  Sprintf("rename %s %s.1: %s", path, path, ec.message()));
  }
  return Error();
}

}  // namespace utils
