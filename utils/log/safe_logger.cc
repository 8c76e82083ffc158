#include "utils/log/safe_logger.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <system_error>

#include "utils/core/format.h"
#include "utils/core/thread_own.h"
#include "utils/log/crash.h"
#include "utils/sync/recycle_pool.h"
#include "utils/text/date_text.h"

namespace utils {
namespace {

constexpr int64_t kOverloadNoticeIntervalNs = int64_t{120} * 1000000000;

// "function:line" of a call site, computed once per call site and thread.
const std::string& CallSiteSource(const SourceLoc& loc) {
  struct Entry {
    const char* function = nullptr;
    uint_least32_t line = 0;
    std::string source;
  };
  std::array<Entry, 64>& cache = ThreadOwn<std::array<Entry, 64>>();
  const char* function = loc.function_name();
  Entry& entry =
      cache[(reinterpret_cast<uintptr_t>(function) / 8 + loc.line() * 31) % std::size(cache)];
  if (entry.function != function || entry.line != loc.line()) {
    entry.function = function;
    entry.line = loc.line();
    entry.source = QualifiedFunctionName(function) + ":" + std::to_string(loc.line());
  }
  return entry.source;
}

// A record from the recycled ones: its texts keep their room from earlier use, and neither the
// record nor the shared pointer's control block is allocated on a busy path. The record is reset
// here, by the logging thread, so that the worker, which lets records go, never touches them.
std::shared_ptr<LogRecord> NewPooledRecord() {
  LogRecord* record = RecyclePool<LogRecord>::Take();
  constexpr size_t kKeptRoom = 4096;
  for (std::string* text : {&record->Source, &record->Typestr, &record->Msg}) {
    if (text->capacity() > kKeptRoom) std::string().swap(*text);
    text->clear();
  }
  record->Buf.clear();
  return std::shared_ptr<LogRecord>(
      record, [](LogRecord* done) { RecyclePool<LogRecord>::GiveBack(done); },
      PooledAllocator<LogRecord>());
}

// Queued by Flush; the worker fulfils it when it gets there.
struct FlushPoint {
  std::promise<void> reached;
};

int64_t UnixNanos(const Time& t) { return t.UnixSeconds() * 1000000000 + t.Nanos(); }

// What %v shows of a writer: its own text when it has one, else its address.
Any WriterText(ILogWriter* writer) {
  if (writer == nullptr) return Any();
  if (const auto* named = dynamic_cast<const Stringer*>(writer)) return Any(named->String());
  return Any(static_cast<const void*>(writer));
}

}  // namespace

std::string QualifiedFunctionName(std::string_view signature) {
  // The name ends at the first "(" outside template arguments and starts after the last blank
  // before it (the return type), again outside template arguments.
  int depth = 0;
  size_t start = 0;
  size_t end = signature.size();
  for (size_t i = 0; i < signature.size(); ++i) {
    char c = signature[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (depth == 0 && c == ' ') {
      start = i + 1;
    } else if (depth == 0 && c == '(') {
      end = i;
      break;
    }
  }
  return std::string(signature.substr(start, end - start));
}

std::pair<std::shared_ptr<SafeLogger>, Error> NewSafeLogger(int64_t maxcachenum) {
  auto logger = std::make_shared<SafeLogger>();
  logger->cachelist = std::make_shared<SyncQueue>(NewSyncQueue());
  logger->listener = std::make_shared<SafeList>(NewSafeList());
  logger->maxcachenum = maxcachenum;
  try {
    logger->innerStart();
  } catch (const std::system_error& failure) {
    return {nullptr, Errorf("cannot start the logger's worker thread: %s", failure.what())};
  }
  return {logger, Error()};
}

SafeLogger::~SafeLogger() {
  if (closeFlag == 0 && cachelist) Close();
}

void SafeLogger::innerStart() {
  closeFlag = 0;
  closeW.Add(1);
  try {
    GoFunc2([this] {
      struct CountOut {
        WaitGroup& group;
        ~CountOut() { group.Done(); }
      } count_out{closeW};
      worker();
    });
  } catch (const std::system_error&) {
    // No worker: nothing is queued from now on, and Close has no one to wait for.
    closeFlag = 1;
    closeW.Done();
    throw;
  }
}

void SafeLogger::worker() {
  // Records are taken a batch at a time, in queue order; the stop marker ends the work, and what
  // was queued after it is never written. A writer registered meanwhile gets the next batch on.
  // After a batch that did not fill, the worker waits a millisecond as it does on an empty queue,
  // so that under a steady trickle it does not contend with the loggers for the queue's lock.
  constexpr size_t kBatch = 256;
  Values batch;
  batch.reserve(kBatch);
  std::vector<ILogWriter*> writers;  // the registered ones, held by `registered` below
  for (bool stopped = false; !stopped;) {
    batch.clear();
    size_t taken = cachelist->PopBatch(batch, kBatch);
    SafeList::Snapshot registered = listener->Take();
    writers.clear();
    for (const Any& w : registered.values) {
      if (ILogWriter* writer = w.Get<ILogWriter>()) writers.push_back(writer);
    }
    for (Any& item : batch) {
      if (item.IsEmpty()) {
        stopped = true;
        break;
      }
      if (FlushPoint* point = item.Get<FlushPoint>()) {
        point->reached.set_value();
        continue;
      }
      const std::shared_ptr<const LogRecord> record = std::move(item).As<const LogRecord>();
      for (ILogWriter* writer : writers) {
        cur_write.store(writer, std::memory_order_relaxed);
        cur_write_start_t.store(UnixNanos(Time::Now()), std::memory_order_relaxed);
        // A failing writer is dumped and the others still get the record.
        RunProtected([&] { writer->LogWrite(record); });
      }
    }
    if (!stopped && taken < kBatch) idle();
  }
  batch.clear();
  listener->ForEach([](const Any& w) {
    if (auto writer = w.As<ILogWriter>()) writer->Close();
  });
}

void SafeLogger::idle() {
  std::unique_lock<std::mutex> lock(wake_mu_);
  wake_cv_.wait_for(lock, std::chrono::milliseconds(1), [this] { return wake_; });
  wake_ = false;
}

void SafeLogger::wakeWorker() {
  {
    std::lock_guard<std::mutex> lock(wake_mu_);
    wake_ = true;
  }
  wake_cv_.notify_one();
}

void SafeLogger::AddWriter(std::shared_ptr<ILogWriter> writer) { listener->Add(Any(writer)); }

void SafeLogger::LogMsgf(std::string_view typestr, LogLevel level, std::string_view format,
                         const Values& values, const SourceLoc& loc) {
  Log(level, typestr, LogMessage(format, values), loc);
}

void SafeLogger::Log(int64_t level, std::string_view typestr, std::string message,
                     const SourceLoc& loc) {
  if (closeFlag != 0) return;
  std::shared_ptr<LogRecord> record = NewPooledRecord();
  record->Level = level;
  record->Created = Time::Now();
  if (loc.line() != 0) record->Source.assign(CallSiteSource(loc));
  record->Typestr.assign(typestr);
  record->Msg.assign(message);
  innerPushCache(std::move(record));
}

void SafeLogger::innerPushCache(std::shared_ptr<const LogRecord> record) {
  int32_t count = cachelist->Count();
  if (maxcachenum <= 0 || count < maxcachenum) {
    cachelist->Push(Any(std::move(record)));
    return;
  }
  dropcnt.fetch_add(1, std::memory_order_relaxed);
  int32_t idle = 0;
  if (!check_flag.compare_exchange_strong(idle, 1)) return;
  Time now = Clock();
  if (check_overload_output_t.IsZero() ||
      now.Sub(check_overload_output_t) > kOverloadNoticeIntervalNs) {
    ILogWriter* writer = cur_write.load(std::memory_order_relaxed);
    int64_t started = cur_write_start_t.load(std::memory_order_relaxed);
    Fprintf(stderr,
            "[%s]日志堆积[%d]已经满了, 最大缓存数量[%d], 压入日志将被忽略, 当前日志执行:%v, "
            "耗时:%d ms\n",
            NowString(), count, maxcachenum, WriterText(writer),
            (UnixNanos(Time::Now()) - started) / 1000000);
    check_overload_output_t = now;
  }
  check_flag = 0;
}

void SafeLogger::Flush() {
  if (closeFlag != 0) return;
  auto point = std::make_shared<FlushPoint>();
  std::future<void> reached = point->reached.get_future();
  cachelist->Push(Any(point));
  wakeWorker();
  // A worker that stops first never reaches the point; Close has then written what was queued.
  while (reached.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (closeFlag != 0) return;
  }
}

void SafeLogger::Close() {
  closeFlag = 1;
  cachelist->Push(Any());
  wakeWorker();
  closeW.Wait();
}

}  // namespace utils
