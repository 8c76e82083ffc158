#include "utils/log/safe_logger.h"

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "utils/core/error_output.h"
#include "utils/core/format.h"
#include "utils/core/scope_exit.h"
#include "utils/core/thread_own.h"
#include "utils/log/crash.h"
#include "utils/log/logger_test_hooks.h"
#include "utils/log/writer_failures.h"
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

// Gives a record back to the pool, without the buffers that grew past kPooledRecordRoom; runs on
// the thread that dropped the record's last reference.
void RecycleRecord(LogRecord* done) {
  for (std::string* text : {&done->Source, &done->Typestr, &done->Msg}) {
    if (text->capacity() > kPooledRecordRoom) std::string().swap(*text);
  }
  if (done->Buf.capacity() > kPooledRecordRoom) decltype(done->Buf)().swap(done->Buf);
  RecyclePool<LogRecord>::GiveBack(done);
}

// Queued by Flush; the worker fulfils it when it gets there.
struct FlushPoint {
  std::promise<void> reached;
};

// One item of the record queue. A log call copies its record's parts in; the worker moves them
// into a pooled record, leaving that record's old buffers behind, so the texts' room circulates
// between callers and worker and a busy logger allocates nothing.
struct Queued {
  enum class Kind : uint8_t { kParts, kRecord, kFlush };
  Kind kind = Kind::kParts;
  LogLevel level = 0;
  Time created;
  std::string source;
  std::string typestr;
  std::string msg;
  std::shared_ptr<const LogRecord> record;  // kRecord: queued whole by innerPushCache
  std::shared_ptr<FlushPoint> flush;        // kFlush
};

// Queued items in call order, in chunks that stay where they are while more are added.
struct QueuedItems {
  static constexpr size_t kChunk = 32;
  using Chunk = std::array<Queued, kChunk>;
  // Chunks kept after a burst (room for 4096 records, so that a logger under steady overload
  // does not free and make chunks on every batch); the rest are freed.
  static constexpr size_t kKeptChunks = 128;

  std::vector<std::unique_ptr<Chunk>> chunks;
  size_t used = 0;  // the first `used` items are queued, the rest spare

  Queued& operator[](size_t i) { return (*chunks[i / kChunk])[i % kChunk]; }
  // The first spare item, not yet counted as queued; makes a chunk when none is spare.
  Queued& Spare() {
    if (used == chunks.size() * kChunk) chunks.push_back(std::make_unique<Chunk>());
    return (*this)[used];
  }
  void Trim() {
    if (chunks.size() > kKeptChunks) chunks.resize(kKeptChunks);
  }
};

// What became of a push.
struct Pushed {
  int64_t held = 0;     // items the queue held before the push
  bool queued = false;  // appended; else the queue was full or closed
  bool closed = false;  // refused by a closed queue
};

// The record queue. Callers append under a lock held only to copy a record's parts in; the
// worker takes everything queued in one step by swapping its drained items with the queue's.
class RecordQueue {
 public:
  // Appends an item that `fill` sets up, unless the queue is closed, or `limit` is above 0 and
  // the queue holds that many items or more. The item counts once `fill` has returned: a fill
  // that fails (for want of memory) leaves the queue as it was and passes the failure on.
  template <typename Fill>
  Pushed Push(int64_t limit, Fill&& fill) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto held = static_cast<int64_t>(items_.used);
    if (closed_) return {held, false, true};
    if (limit > 0 && held >= limit) return {held, false, false};
    fill(items_.Spare());
    ++items_.used;
    return {held, true, false};
  }

  // Takes every queued item: `drained` (whose items the worker has finished with) becomes the
  // queue's room and receives the queued items.
  void TakeAll(QueuedItems& drained) {
    drained.used = 0;
    std::lock_guard<std::mutex> lock(mu_);
    std::swap(items_, drained);
    in_hand_ = drained.used > 0;
  }

  // Called by the worker once it has handled everything its last TakeAll gave it.
  void Handled() {
    std::lock_guard<std::mutex> lock(mu_);
    in_hand_ = false;
  }

  // True when nothing is queued and the worker has handled all it took: every item pushed before
  // the call has been handled (what the writers did with it happened before this returns).
  bool Settled() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.used == 0 && !in_hand_;
  }

  // Takes every queued item, as TakeAll does, and refuses every later push.
  void Close(QueuedItems& drained) {
    drained.used = 0;
    std::lock_guard<std::mutex> lock(mu_);
    std::swap(items_, drained);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  QueuedItems items_;     // guarded by mu_
  bool closed_ = false;   // guarded by mu_
  bool in_hand_ = false;  // guarded by mu_; the worker has taken items it has not handled yet
};

// The calling thread's room for formatting a message outside the queue's lock.
struct MessageRoom {
  std::string text;
};

}  // namespace

struct SafeLogger::Core {
  RecordQueue queue;
  std::shared_ptr<SafeList> writers;
  WaitGroup done;  // counts the running worker
  // The clock of the overload notice and of the writer-failure reports.
  std::function<Time()> clock = [] { return Time::Now(); };
  std::atomic<std::thread::id> worker_id{};
  // Set by Close. The worker reads it before it takes the queue and ends when that take is empty,
  // so every record queued before Close is written; Close queues nothing and so cannot fail for
  // want of memory.
  std::atomic<bool> stop{false};

  // The writer running now or last (writers live as long as the worker) and when it started on
  // its record, in nanoseconds since 1970, 0 while no writer runs; read by callers only for the
  // overload notice.
  std::atomic<ILogWriter*> cur_write{nullptr};
  std::atomic<int64_t> cur_write_start_t{0};

  // Records that reached no writer because the worker failed while handling them, or because it
  // had ended before Close (SafeLogger::lostcnt).
  std::atomic<int64_t> lost{0};

  std::mutex wake_mu;
  std::condition_variable wake_cv;
  bool wake = false;  // guarded by wake_mu

  static void worker(const std::shared_ptr<Core>& core);
  // Hands the records of `batch` to the writers in order. A failure while handling a record (or
  // the batch) is caught: the record (or the rest of the batch) is lost, counted in `lost` and
  // reported through `failures`. Flush points are always reached. `next` follows the first item
  // not yet handled.
  void writeBatch(QueuedItems& batch, size_t& next, std::vector<ILogWriter*>& writers,
                  WriterFailures& failures);
  // Lets go of items [from, batch.used) of `batch`, reaching the flush points among them and
  // counting the records in `lost` when `count`.
  void loseItems(QueuedItems& batch, size_t from, bool count);
  // Queues one record of `level` and `typestr` made now at `loc`, its message moved out of
  // `message` (which gets spare room back); returns what RecordQueue::Push returns.
  Pushed pushParts(int64_t level, std::string_view typestr, std::string& message,
                   const SourceLoc& loc, int64_t limit);
  void writeRecord(ILogWriter* writer, const std::shared_ptr<const LogRecord>& record,
                   WriterFailures& failures);
  // Waits a millisecond, or less when Flush or Close wakes the worker.
  void idle();
  void wakeWorker();
  bool onWorker() const { return worker_id.load() == std::this_thread::get_id(); }
};

std::shared_ptr<LogRecord> NewPooledRecord() {
  // The texts keep their room from earlier use, and neither the record nor the shared pointer's
  // control block is allocated on a busy path.
  LogRecord* record = RecyclePool<LogRecord>::Take();
  for (std::string* text : {&record->Source, &record->Typestr, &record->Msg}) text->clear();
  record->Buf.clear();
  return std::shared_ptr<LogRecord>(record, RecycleRecord, PooledAllocator<LogRecord>());
}

void LoggerTestHooks::SetClock(SafeLogger& logger, std::function<Time()> clock) {
  logger.core_->clock = std::move(clock);
}

size_t LoggerTestHooks::ThreadMessageRoom() { return ThreadOwn<MessageRoom>().text.capacity(); }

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

Result<std::shared_ptr<SafeLogger>> NewSafeLogger(int64_t maxcachenum) {
  std::shared_ptr<SafeLogger> logger;
  try {
    logger = std::make_shared<SafeLogger>(SafeLogger::Key());
    logger->maxcachenum = maxcachenum;
    logger->innerStart();
  } catch (const std::system_error& failure) {
    return {nullptr, Errorf("cannot start the logger's worker thread: %s", failure.what())};
  } catch (const std::bad_alloc& failure) {
    // Without memory for the logger or its worker there is no logger either; the caller decides.
    return {nullptr, Errorf("cannot make the logger: %s", failure.what())};
  }
  return {logger, Error()};
}

SafeLogger::SafeLogger(Key)
    : core_(std::make_shared<Core>()),
      lostcnt(core_->lost),
      listener(std::make_shared<SafeList>(NewSafeList())),
      closeW(core_->done) {
  core_->writers = listener;
}

SafeLogger::~SafeLogger() {
  if (closeFlag == 0) Close();
}

void SafeLogger::innerStart() {
  closeFlag = 0;
  closeW.Add(1);
  try {
    GoFunc2([core = core_] {
      ScopeExit count_out([&group = core->done] { group.Done(); });
      Core::worker(core);
    });
  } catch (...) {
    // No worker: nothing is queued from now on, and Close has no one to wait for.
    closeFlag = 1;
    closeW.Done();
    throw;
  }
}

void SafeLogger::Core::worker(const std::shared_ptr<Core>& core) {
  core->worker_id = std::this_thread::get_id();
  // Records are taken all at once, in queue order; after Close, the first empty take ends the
  // work. A writer registered meanwhile gets the next batch on. After a small batch the worker
  // waits a millisecond as it does on an empty queue, so that under a steady trickle it does not
  // contend with the loggers for the queue's lock.
  constexpr size_t kSmallBatch = 256;
  QueuedItems batch;
  size_t next = 0;                   // the first item of `batch` not handled yet
  std::vector<ILogWriter*> writers;  // the registered ones, held by the batch's snapshot
  WriterFailures failures;
  // On every way out, a failure that got past writeBatch included: later pushes are refused, and
  // what is left is counted as lost (after Close nothing is left but records logged meanwhile,
  // which Close drops) and its flush points reached, so that Flush and Close still return.
  bool stopped = false;
  ScopeExit ending([&] {
    core->loseItems(batch, next, !stopped);
    QueuedItems left;
    core->queue.Close(left);
    core->loseItems(left, 0, !stopped);
  });
  for (;;) {
    const bool stopping = core->stop.load();
    core->queue.TakeAll(batch);
    next = 0;
    if (stopping && batch.used == 0) break;
    core->writeBatch(batch, next, writers, failures);
    if (batch.used > 0) core->queue.Handled();
    batch.Trim();
    if (!stopping && batch.used < kSmallBatch) core->idle();
  }
  stopped = true;
  core->writers->ForEach([](const Any& w) {
    if (auto writer = w.As<ILogWriter>()) writer->Close();
  });
  failures.ReportRest(core->clock());
}

void SafeLogger::Core::writeBatch(QueuedItems& batch, size_t& next,
                                  std::vector<ILogWriter*>& writers, WriterFailures& failures) {
  SafeList::Snapshot registered;
  try {
    registered = this->writers->Take();
    writers.clear();
    for (const Any& w : registered.values) {
      if (ILogWriter* writer = w.Get<ILogWriter>()) writers.push_back(writer);
    }
  } catch (...) {
    // Without the writers no record of the batch can reach one.
    failures.Lost(std::current_exception(), clock);
    loseItems(batch, next, true);
    next = batch.used;
    return;
  }
  for (; next < batch.used; ++next) {
    Queued& item = batch[next];
    std::shared_ptr<FlushPoint> flush = std::move(item.flush);
    std::shared_ptr<const LogRecord> record = std::move(item.record);
    if (item.kind == Queued::Kind::kFlush) {
      flush->reached.set_value();
      continue;
    }
    try {
      if (item.kind == Queued::Kind::kParts) {
        std::shared_ptr<LogRecord> made = NewPooledRecord();
        made->Level = item.level;
        made->Created = item.created;
        made->Source.swap(item.source);
        made->Typestr.swap(item.typestr);
        made->Msg.swap(item.msg);
        record = std::move(made);
      }
      for (ILogWriter* writer : writers) writeRecord(writer, record, failures);
    } catch (...) {
      cur_write_start_t.store(0, std::memory_order_relaxed);
      lost.fetch_add(1);
      failures.Lost(std::current_exception(), clock);
    }
  }
}

void SafeLogger::Core::loseItems(QueuedItems& batch, size_t from, bool count) {
  for (size_t i = from; i < batch.used; ++i) {
    Queued& item = batch[i];
    if (item.kind != Queued::Kind::kFlush) {
      if (count) lost.fetch_add(1);
    } else if (item.flush != nullptr) {
      item.flush->reached.set_value();
    }
    item.flush = nullptr;
    item.record = nullptr;
  }
}

void SafeLogger::Core::writeRecord(ILogWriter* writer,
                                   const std::shared_ptr<const LogRecord>& record,
                                   WriterFailures& failures) {
  cur_write.store(writer, std::memory_order_relaxed);
  cur_write_start_t.store(clock().UnixNanos(), std::memory_order_relaxed);
  // The other writers still get the record when this one fails.
  failures.Write(writer, record, clock);
  cur_write_start_t.store(0, std::memory_order_relaxed);
}

void SafeLogger::Core::idle() {
  std::unique_lock<std::mutex> lock(wake_mu);
  wake_cv.wait_for(lock, std::chrono::milliseconds(1), [this] { return wake; });
  wake = false;
}

void SafeLogger::Core::wakeWorker() {
  {
    std::lock_guard<std::mutex> lock(wake_mu);
    wake = true;
  }
  wake_cv.notify_one();
}

void SafeLogger::AddWriter(std::shared_ptr<ILogWriter> writer) { listener->Add(Any(writer)); }

Pushed SafeLogger::Core::pushParts(int64_t level, std::string_view typestr, std::string& message,
                                   const SourceLoc& loc, int64_t limit) {
  Time created = Time::Now();
  const std::string* source = loc.line() != 0 ? &CallSiteSource(loc) : nullptr;
  return queue.Push(limit, [&](Queued& item) {
    item.kind = Queued::Kind::kParts;
    item.level = level;
    item.created = created;
    if (source != nullptr) {
      item.source.assign(*source);
    } else {
      item.source.clear();
    }
    item.typestr.assign(typestr);
    item.msg.swap(message);
  });
}

void SafeLogger::LogMsgf(std::string_view typestr, LogLevel level, std::string_view format,
                         ValuesView values, const SourceLoc& loc) {
  LogValues(level, typestr, format, values, loc);
}

void SafeLogger::LogValues(int64_t level, std::string_view typestr, std::string_view format,
                           ValuesView values, const SourceLoc& loc) {
  if (closeFlag != 0) return;
  // Taken out of the thread's room while in use: printing a value may log on this thread.
  MessageRoom& room = ThreadOwn<MessageRoom>();
  std::string message = std::move(room.text);
  message.clear();
  AppendLogMessage(message, format, values);
  const Pushed pushed = core_->pushParts(level, typestr, message, loc, maxcachenum);
  if (message.capacity() <= kPooledRecordRoom) room.text = std::move(message);
  if (!pushed.queued) refused(pushed.held, pushed.closed);
}

void SafeLogger::Log(int64_t level, std::string_view typestr, std::string message,
                     const SourceLoc& loc) {
  if (closeFlag != 0) return;
  const Pushed pushed = core_->pushParts(level, typestr, message, loc, maxcachenum);
  if (!pushed.queued) refused(pushed.held, pushed.closed);
}

void SafeLogger::innerPushCache(std::shared_ptr<const LogRecord> record) {
  if (record == nullptr) return;
  const Pushed pushed = core_->queue.Push(maxcachenum, [&](Queued& item) {
    item.kind = Queued::Kind::kRecord;
    item.record = std::move(record);
  });
  if (!pushed.queued) refused(pushed.held, pushed.closed);
}

void SafeLogger::refused(int64_t held, bool closed) {
  if (!closed) {
    dropRecord(held);
  } else if (!core_->stop.load()) {
    core_->lost.fetch_add(1);  // the worker ended before Close: nobody would write it
  }
}

void SafeLogger::dropRecord(int64_t count) {
  dropcnt.fetch_add(1, std::memory_order_relaxed);
  int32_t idle = 0;
  if (!check_flag.compare_exchange_strong(idle, 1)) return;
  Time now = core_->clock();
  if (check_overload_output_t.IsZero() ||
      now.Sub(check_overload_output_t) > kOverloadNoticeIntervalNs) {
    ILogWriter* writer = core_->cur_write.load(std::memory_order_relaxed);
    int64_t started = core_->cur_write_start_t.load(std::memory_order_relaxed);
    WriteStderr(
        {Sprintf("[%s]日志堆积[%d]已经满了, 最大缓存数量[%d], 压入日志将被忽略, 当前日志执行:%v, "
                 "耗时:%d ms\n",
                 NowString(), count, maxcachenum, WriterText(writer),
                 started == 0 ? 0 : (now.UnixNanos() - started) / 1000000)});
    check_overload_output_t = now;
  }
  check_flag = 0;
}

void SafeLogger::Flush() {
  if (closeFlag != 0 || core_->onWorker()) return;
  // Nothing to wait for: spares a caller the worker's round trip (at start-up, its start).
  if (core_->queue.Settled()) return;
  auto point = std::make_shared<FlushPoint>();
  std::future<void> reached = point->reached.get_future();
  const Pushed pushed = core_->queue.Push(0, [&](Queued& item) {
    item.kind = Queued::Kind::kFlush;
    item.flush = point;
  });
  if (!pushed.queued) return;  // the worker has ended
  core_->wakeWorker();
  // The worker reaches the point, or hands it on as it ends; Close writes what was queued.
  while (reached.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (closeFlag != 0) return;
  }
}

void SafeLogger::Close() {
  const bool first = closeFlag.exchange(1) == 0;
  // The first Close tells how many records the queue limit dropped in all, so that no loss goes
  // unreported after the throttled notice.
  auto report_dropped = [&] {
    if (const int64_t dropped = dropcnt.load(); first && dropped > 0) {
      WriteStderr({Sprintf("[%s]日志堆积超过最大缓存数量[%d], 共忽略日志[%d]条\n", NowString(),
                           maxcachenum, dropped)});
    }
    if (const int64_t lost = lostcnt.load(); first && lost > 0) {
      WriteStderr({Sprintf("[%s]日志处理失败, 共丢失日志[%d]条\n", NowString(), lost)});
    }
  };
  core_->stop.store(true);
  core_->wakeWorker();
  // A writer closing its own logger: the worker cannot wait for itself.
  if (core_->onWorker()) {
    report_dropped();
    return;
  }
  closeW.Wait();
  report_dropped();
}

}  // namespace utils
