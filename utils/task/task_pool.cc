#include "utils/task/task_pool.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "platform/thread_start.h"
#include "utils/core/switches.h"
#include "utils/log/crash.h"
#include "utils/sync/cpu_hints.h"
#include "utils/sync/recycle_pool.h"
#include "utils/text/date_text.h"
#include "utils/text/json_builder.h"

namespace utils {
namespace {

int64_t nowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Time localTimeOf(int64_t unix_nanos) {
  int64_t seconds = unix_nanos / 1000000000;
  int64_t nanos = unix_nanos % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  return Time::FromUnix(seconds, static_cast<int32_t>(nanos), Location::Local());
}

// The first `n` UTF-8 characters of `s` (a byte that begins no character counts as one).
std::string leftStr(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
    const auto lead = static_cast<uint8_t>(s[i]);
    size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    ++i;
    while (--width > 0 && i < s.size() && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool debugOn() { return DebugMode().load(std::memory_order_relaxed) == 1; }

uint64_t threadId() { return GetCurrentThreadID().first; }

// How long a scout watches the busy workers at a time.
constexpr std::chrono::milliseconds kScoutWatch(1);

// The pool whose tasks the calling thread runs (a worker's, or Stop's drain), so that Stop from
// inside a task never waits for the thread it runs on.
thread_local const MultiGroupTask* runningPool = nullptr;

class RunningPool {
 public:
  explicit RunningPool(const MultiGroupTask* pool) : saved_(runningPool) { runningPool = pool; }
  ~RunningPool() { runningPool = saved_; }
  RunningPool(const RunningPool&) = delete;
  RunningPool& operator=(const RunningPool&) = delete;

 private:
  const MultiGroupTask* saved_;
};

// Lowers two counts for the life of the scope: a worker that works is neither idle nor looking
// for work.
class Working {
 public:
  Working(std::atomic<int32_t>& idle, std::atomic<int32_t>& looking)
      : idle_(idle), looking_(looking) {
    looking_.fetch_sub(1);
    idle_.fetch_sub(1);
  }
  ~Working() {
    idle_.fetch_add(1);
    looking_.fetch_add(1);
  }
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;

 private:
  std::atomic<int32_t>& idle_;
  std::atomic<int32_t>& looking_;
};

}  // namespace

std::pair<uint64_t, Error> GetCurrentThreadID() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return {id, Error()};
}

std::string GetCallStack() { return platform::StackTrace(1); }

void TaskCallStack::Capture(bool stamped) {
  stamped_ = stamped;
  unix_nanos_ = stamped ? nowUnixNanos() : 0;
  frames_ = platform::CaptureStackFramesQuick(1);
  text_.clear();
}

void TaskCallStack::SetText(std::string text) {
  stamped_ = false;
  unix_nanos_ = 0;
  frames_.clear();
  text_ = std::move(text);
}

std::string TaskCallStack::String() const {
  if (!text_.empty()) return text_;
  std::string stack = platform::StackFramesText(frames_);
  if (!stamped_) return stack;
  return "[" + DateTimeString(localTimeOf(unix_nanos_)) + "]" + stack;
}

void AtomicTime::StoreNow() { nanos_.store(nowUnixNanos(), std::memory_order_relaxed); }

void AtomicTime::StoreCoarseNow() {
  nanos_.store(platform::CoarseUnixNanos(), std::memory_order_relaxed);
}

void AtomicTime::Store(const Time& t) {
  nanos_.store(t.IsZero() ? 0 : t.UnixSeconds() * 1000000000 + t.Nanos(),
               std::memory_order_relaxed);
}

Time AtomicTime::Load() const {
  const int64_t nanos = nanos_.load(std::memory_order_relaxed);
  return nanos == 0 ? Time() : localTimeOf(nanos);
}

double AtomicTime::SecondsAgo() const {
  return static_cast<double>(nowUnixNanos() - nanos_.load(std::memory_order_relaxed)) / 1e9;
}

void MultiGroupTaskRec::CallBack() {
  if (CatchFailures().load(std::memory_order_relaxed)) {
    RunProtected([this] { Cb(*this); });
  } else {
    Cb(*this);
  }
}

MultiGroupTaskRecPtr NewMultiGroupTaskRec() {
  return std::allocate_shared<MultiGroupTaskRec>(PooledAllocator<MultiGroupTaskRec>());
}

// ---- channel ----

template <typename... Args>
void multi_group_task_channel::trace(std::string_view format, const Args&... args) {
  if (entryInfo == nullptr || !debugOn()) return;
  entryInfo->Push(Values{Any(Sprintf(format, args...))});
}

Error multi_group_task_channel::Push(const MultiGroupTaskRecPtr& task) {
  if (state.load() != 0) {
    push_err_n.fetch_add(1);
    return Errorf("队列[%v]被标记为不可用,请重新进行压入！", id);
  }
  if (queue_size.fetch_add(1) + 1 <= max_queue_size) {
    // A cleaner may have marked the channel between the first test and the reservation; it sees
    // the reservation or this test sees its mark, so no accepted task is left in a dropped channel.
    if (state.load() != 0) {
      queue_size.fetch_sub(1);
      push_err_n.fetch_add(1);
      return Errorf("队列[%v]被标记为不可用,请重新进行压入！", id);
    }
    push_cnt.fetch_add(1, std::memory_order_relaxed);
    dataQueue.Push(Any(task));
    last_push_T.StoreCoarseNow();
    last_push_task.store(task);
    return Error();
  }
  queue_size.fetch_sub(1);
  push_err_n.fetch_add(1);
  if (task->CallStack.empty()) task->CallStack.Capture(false);
  last_push_fail_task.store(task);
  return Errorf("队列[%v]超过堆积数量[%d]！", id, max_queue_size);
}

MultiGroupTaskRecPtr multi_group_task_channel::Pop() {
  PopResult popped = dataQueue.Pop();
  if (!popped.taken) return nullptr;
  queue_size.fetch_sub(1);
  last_pop_T.StoreCoarseNow();
  return popped.value.As<MultiGroupTaskRec>();
}

TakenValues multi_group_task_channel::TakeAll() { return dataQueue.TakeAll(); }

void multi_group_task_channel::Started(int32_t n) {
  queue_size.fetch_sub(n);
  last_pop_T.StoreCoarseNow();
}

bool multi_group_task_channel::tryBeginWork() {
  if (queue_size.load() <= 0) return false;
  if (work_max_cnt == 0) {
    const int32_t now = task_current_work_cnt.fetch_add(1) + 1;
    trace("+[%d]tryBeginWork :%d (%d)", threadId(), now, task_current_work_cnt.load());
    return true;
  }
  if (task_current_work_cnt.load() >= work_max_cnt) return false;
  const int32_t now = task_current_work_cnt.fetch_add(1) + 1;
  trace("+[%d]tryBeginWork :%d (%d)", threadId(), now, task_current_work_cnt.load());
  if (now <= work_max_cnt) return true;
  task_current_work_cnt.fetch_sub(1);
  trace("-[%d]tryBeginWork fail :%d (%d)", threadId(), now, task_current_work_cnt.load());
  return false;
}

bool multi_group_task_channel::endWork() {
  const int32_t before = task_current_work_cnt.load();
  const int32_t after = task_current_work_cnt.fetch_sub(1) - 1;
  trace("-[%d]endWork : %d -> %d (%d)", threadId(), before, after, task_current_work_cnt.load());
  if (after == 0) last_activity.StoreNow();
  if (after >= 0) return true;
  if (debugOn()) {
    std::string lines;
    if (entryInfo != nullptr) {
      entryInfo->Range([&](const Values& entry) {
        lines += SprintValues(entry);
        lines += "\r\n";
        return true;
      });
    }
    writeStderr(Sprintf("[BUG][%v]endWork cnt err:%d, (%d), debuginfo \n %s\r\n", id, after,
                        task_current_work_cnt.load(), lines));
  } else {
    writeStderr(
        Sprintf("[BUG][%v]endWork cnt err:%d, (%d)\r\n", id, after, task_current_work_cnt.load()));
  }
  return true;
}

bool multi_group_task_channel::tryMarkCleanup(double timeout_secs) {
  if (queue_size.load() >= 1 || task_current_work_cnt.load() >= 1) return false;
  if (last_activity.IsZero()) return false;
  int32_t usable = 0;
  if (last_activity.SecondsAgo() > timeout_secs && state.compare_exchange_strong(usable, 1)) {
    if (queue_size.load() < 1) return true;
    state.store(0);
  }
  return false;
}

std::string multi_group_task_channel::String() const {
  JSONBuilder b;
  b.ObjectBegin();
  const std::string shown = leftStr(ValueText(id), 32);
  if (!shown.empty()) {
    b.Add("id", shown);
    b.Spliter();
  }
  b.AddValues({"current-work-n", task_current_work_cnt.load(), "max-allow-work-n", work_max_cnt,
               "remain", queue_size.load(), "push-err-n", push_err_n.load()});
  b.ObjectEnd();
  return b.String();
}

// ---- channel cache ----

MultiGroupTaskChannelPtr MultiGroupTaskChannelPool::Get() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (!free_.empty()) {
      MultiGroupTaskChannelPtr channel = std::move(free_.back());
      free_.pop_back();
      return channel;
    }
  }
  return New();
}

void MultiGroupTaskChannelPool::Put(MultiGroupTaskChannelPtr channel) {
  std::lock_guard<std::mutex> guard(mu_);
  if (free_.size() < kMaxCached) free_.push_back(std::move(channel));
}

// ---- pool ----

MultiGroupTask::MultiGroupTask() {
  channelPool.New = [this] { return onNewChannel(); };
}

MultiGroupTask::~MultiGroupTask() { Stop(); }

std::unique_ptr<MultiGroupTask> NewMultiGroupTask() {
  auto pool = std::make_unique<MultiGroupTask>();
  pool->config_remove_flag = 1;
  return pool;
}

void MultiGroupTask::Start() {
  isTerminated.store(0);
  while (worker_num.load() < config_min_work_num) {
    if (!checkGrowWork()) break;
  }
}

void MultiGroupTask::Stop() {
  isTerminated.store(1);
  wakeIdleWorkers(true);
  {
    // A post either saw isTerminated (and refuses) or is counted in posting_ here; a post that
    // runs the queue on its own thread is counted in draining_ before it leaves posting_.
    std::unique_lock<std::mutex> lock(posting_mu_);
    posting_cv_.wait(lock, [this] { return posting_.load() == 0; });
  }
  if (runningPool == this) return;  // from one of this pool's tasks: never wait for yourself
  closeWg.Wait();
  draining_.fetch_add(1);
  {
    Drain drain{*this};
    drainLeft();
  }
  // Drains of posting threads (and of other Stops) may hold channels this drain skipped.
  std::unique_lock<std::mutex> lock(posting_mu_);
  posting_cv_.wait(lock, [this] { return draining_.load() == 0; });
}

MultiGroupTask::Drain::~Drain() {
  // Under the lock, so that Stop, which tests the count under it, cannot return (and the pool be
  // destroyed) before this thread is done with the pool.
  std::lock_guard<std::mutex> lock(pool.posting_mu_);
  if (pool.draining_.fetch_sub(1) == 1) pool.posting_cv_.notify_all();
}

MultiGroupTask::LetGo::~LetGo() {
  channel->endWork();
  if (channel->queue_size.load() > 0) pool.listReady(channel);
}

void MultiGroupTask::drainLeft() {
  RunningPool running(this);
  bool found = true;
  while (found) {
    found = false;
    channelMap.Range([&](const Any&, const MultiGroupTaskChannelPtr& channel) {
      if (!channel->tryBeginWork()) return true;
      clearAwaiting(*channel);
      LetGo let_go{*this, channel};
      doChannelWork(*channel);
      found = true;
      return true;
    });
  }
}

void MultiGroupTask::clearAwaiting(multi_group_task_channel& channel) {
  if (channel.awaiting_worker.load() && channel.awaiting_worker.exchange(false)) {
    awaiting_num_.fetch_sub(1);
    served_num_.fetch_add(1, std::memory_order_relaxed);
  }
}

Error MultiGroupTask::PostTask(const Any& groupID, const MultiGroupTaskRecPtr& task) {
  bool drain = false;
  if (Error err = post(groupID, task, drain)) return err;
  // The poster runs what is queued once it no longer counts as a post in flight (a task it runs
  // may stop the pool), counted as a drain in progress instead, which Stop waits for.
  if (drain) {
    Drain counted{*this};
    drainLeft();
  }
  return Error();
}

Error MultiGroupTask::post(const Any& groupID, const MultiGroupTaskRecPtr& task, bool& drain) {
  if (task == nullptr) return Error::New("PostTask: task is null");
  posting_.fetch_add(1);
  struct PostDone {
    MultiGroupTask& pool;
    ~PostDone() {
      if (pool.posting_.fetch_sub(1) == 1 && pool.isTerminated.load() == 1) {
        std::lock_guard<std::mutex> lock(pool.posting_mu_);
        pool.posting_cv_.notify_all();
      }
    }
  } post_done{*this};
  if (isTerminated.load() == 1) return Error::New("[停止工作]不能压入任务");
  if (debugOn()) task->CallStack.Capture(true);
  task->groupID = groupID;

  // Most posts find their channel; only a missing one costs a fresh channel and an insert.
  MultiGroupTaskChannelPtr channel;
  if (std::optional<MultiGroupTaskChannelPtr> found = channelMap.Load(groupID)) {
    channel = std::move(*found);
  } else {
    MultiGroupTaskChannelPtr fresh = channelPool.Get();
    // Set before the insert, so that no other thread sees them change.
    fresh->id = groupID;
    if (std::optional<int32_t> max = config_channel_max_work_num.Load(groupID)) {
      fresh->work_max_cnt = *max < 0 ? 1 : *max;
    }
    auto [winner, loaded] = channelMap.LoadOrStore(groupID, fresh);
    if (loaded) {
      releaseChannel(std::move(fresh));
    } else {
      channel_size.fetch_add(1);
    }
    channel = std::move(winner);
  }

  taskcnt.fetch_add(1);
  if (Error err = channel->Push(task)) {
    taskcnt.fetch_sub(1);
    pushfailcnt.fetch_add(1);
    return err;
  }
  pushcnt.fetch_add(1, std::memory_order_relaxed);
  // A channel held by as many workers as it allows is listed again by the one that leaves it,
  // which reads queue_size after it has let go: it sees this task, or this post sees it gone.
  const int32_t workers_on = channel->task_current_work_cnt.load();
  const bool open_to_more = channel->work_max_cnt == 0 || workers_on < channel->work_max_cnt;
  if (open_to_more) listReady(channel);
  // A channel no worker serves, and no worker looking: wake a sleeping one rather than let the
  // task wait for the next poll.
  if (workers_on == 0 && sleep_num_.load() > 0 && looking_num_.load() == 0) {
    wakeIdleWorkers(false);
  }
  if (workers_on == 0) markAwaiting(*channel);
  // An idle worker takes up a waiting group by itself. Past the threshold a worker is added when
  // none is idle and it would find work: in this channel, or in a group no worker is on. When
  // waiting groups outnumber the idle workers of a running pool, a scout finds out whether the
  // busy workers are blocked and adds the workers the groups need.
  if (config_grow_work_if_task_num > 0) {
    if (taskcnt.load() > config_grow_work_if_task_num && idle_num_.load() == 0 &&
        (open_to_more || awaiting_num_.load() > 0)) {
      checkGrowWork();
    }
    if (awaiting_num_.load() > idle_num_.load() && worker_num.load() > 0) startScout();
  }
  // No worker, and the system refused the last start: rather than leave accepted work to a
  // worker that cannot come (or to Stop), the poster runs what is queued. Counted while the post
  // is still in flight, so that Stop, once no post is, sees every drain to come.
  if (starts_refused_.load() && worker_num.load() == 0 && !checkGrowWork()) {
    draining_.fetch_add(1);
    drain = true;
  }
  return Error();
}

void MultiGroupTask::markAwaiting(multi_group_task_channel& channel) {
  if (channel.awaiting_worker.load() || channel.awaiting_worker.exchange(true)) return;
  awaiting_num_.fetch_add(1);
  // A worker that took the group up between the post's look and the mark found no mark to clear:
  // a mark left on a group that a worker holds, or whose tasks are gone, would count a waiting
  // group that is not there. Seen either way: the worker's claim comes before its look at the
  // mark, and its tasks leave the queue before it lets go.
  if ((channel.task_current_work_cnt.load() != 0 || channel.queue_size.load() == 0) &&
      channel.awaiting_worker.exchange(false)) {
    awaiting_num_.fetch_sub(1);
  }
}

MultiGroupTaskChannelPtr MultiGroupTask::onNewChannel() {
  auto channel = std::make_shared<multi_group_task_channel>();
  channel->dataQueue = NewSyncQueue();
  channel->work_max_cnt = 1;
  channel->max_queue_size = channel_max_queue_size;
  channel->state.store(0);
  if (debugOn()) {
    channel->entryInfo = NewSyncCycleList();
    channel->entryInfo->ConfigMaxSize(20);
  }
  return channel;
}

void MultiGroupTask::releaseChannel(MultiGroupTaskChannelPtr channel) {
  if (const int32_t n = channel->task_current_work_cnt.load(); n != 0) {
    writeStderr(Sprintf("releaseChannel err: task_current_work_cnt(%d)", n));
  }
  channel->id = Any();
  channel->work_max_cnt = 1;
  channelPool.Put(std::move(channel));
}

void MultiGroupTask::startScout() {
  if (scouting_.load() || isTerminated.load() == 1) return;
  if (worker_num.load() >= config_max_work_num) return;  // a scout could add no worker
  if (scouting_.exchange(true)) return;
  if (!startWorker(true)) scouting_.store(false);
}

void MultiGroupTask::scout() {
  // Not looking for work while it watches, so that posts still wake sleeping workers.
  looking_num_.fetch_sub(1);
  // Busy workers that take up fewer groups in a watch than are waiting now are blocked (or too
  // few): add workers until the waiting groups no longer outnumber the idle ones. Workers that
  // run short tasks take up many groups in a watch: the pool stays as it is, and the scout
  // watches again while groups still outnumber the idle workers.
  auto groupsWait = [this] {
    return isTerminated.load() == 0 && awaiting_num_.load() > idle_num_.load() &&
           worker_num.load() < config_max_work_num;
  };
  for (;;) {
    const int64_t served_before = served_num_.load();
    std::this_thread::sleep_for(kScoutWatch);
    const int64_t served = served_num_.load() - served_before;
    bool started = true;
    if (isTerminated.load() == 0 && served < awaiting_num_.load()) {
      while (groupsWait() && (started = checkGrowWork())) {
      }
    }
    // A start the system refused is not retried here: the next post starts another scout.
    if (!started) {
      scouting_.store(false);
      break;
    }
    if (groupsWait()) continue;
    // Posts that came while this scout was on watch started none of their own: when they left
    // groups waiting after the test above, this scout takes their part.
    scouting_.store(false);
    if (!groupsWait() || scouting_.exchange(true)) break;
  }
  looking_num_.fetch_add(1);
}

bool MultiGroupTask::checkGrowWork() { return startWorker(false); }

bool MultiGroupTask::startWorker(bool scout) {
  // The test before the increment spares a full pool's posts a change of the shared count.
  if (worker_num.load() >= config_max_work_num) return false;
  if (worker_num.fetch_add(1) + 1 > config_max_work_num) {
    worker_num.fetch_sub(1);
    return false;
  }
  // Counted before the thread starts, so that Stop cannot miss it.
  closeWg.Add(1);
  idle_num_.fetch_add(1);
  looking_num_.fetch_add(1);
  try {
    platform::StartThread([this, scout] { runWorker(scout); }).detach();
  } catch (...) {  // the system refused the thread, or its start ran out of memory
    looking_num_.fetch_sub(1);
    idle_num_.fetch_sub(1);
    worker_num.fetch_sub(1);
    closeWg.Done();
    starts_refused_.store(true);
    return false;
  }
  if (starts_refused_.load()) starts_refused_.store(false);
  return true;
}

void MultiGroupTask::runWorker(bool scout) {
  RunningPool running(this);
  WorkerCounts counts;
  auto body = [&] {
    if (scout) this->scout();
    doWorker(counts);
  };
  if (CatchFailures().load()) {
    RunProtected(body);
  } else {
    body();
  }
  if (counts.idle) {
    looking_num_.fetch_sub(1);
    idle_num_.fetch_sub(1);
    // A post may have left a task to this worker as a looking one: hand it on to a sleeper.
    if (sleep_num_.load() > 0) wakeIdleWorkers(false);
  }
  if (counts.worker) worker_num.fetch_sub(1);
  closeWg.Done();  // Stop may return and the pool be destroyed from here on
}

void MultiGroupTask::listReady(const MultiGroupTaskChannelPtr& channel) {
  if (channel->listed.load() || channel->listed.exchange(true)) return;
  MultiGroupTaskChannelPtr entry = channel;
  if (!ready_.TryPush(entry)) channel->listed.store(false);
}

MultiGroupTaskChannelPtr MultiGroupTask::pickReady() {
  MultiGroupTaskChannelPtr channel;
  while (ready_.TryPop(channel)) {
    // Unlisted before the test of its queue: a post that queues after the test lists it again.
    // One that a worker holds already is listed again by that worker when it leaves.
    channel->listed.store(false);
    if (!channel->tryBeginWork()) continue;
    clearAwaiting(*channel);
    // Open to more than one worker: listed again while tasks wait, so that others may join.
    if (channel->work_max_cnt != 1 && channel->queue_size.load() > 0) listReady(channel);
    return channel;
  }
  return nullptr;
}

MultiGroupTaskChannelPtr MultiGroupTask::findWork(bool walk) {
  MultiGroupTaskChannelPtr found = pickReady();
  if (found == nullptr && walk) found = PickChannel();
  return found;
}

MultiGroupTaskChannelPtr MultiGroupTask::PickChannel() {
  MultiGroupTaskChannelPtr picked;
  channelMap.Range([&](const Any&, const MultiGroupTaskChannelPtr& channel) {
    if (!channel->tryBeginWork()) return true;
    clearAwaiting(*channel);
    picked = channel;
    return false;
  });
  return picked;
}

void MultiGroupTask::doWorker(WorkerCounts& counts) {
  const uint64_t thread_id = threadId();
  int64_t pass = 0;
  bool just_worked = false;
  MultiGroupTaskChannelPtr channel = findWork(true);
  for (;;) {
    if (channel == nullptr && just_worked) channel = spinForWork();
    if (channel != nullptr) {
      {
        LetGo let_go{*this, channel};
        // Ends before let_go: the worker looks for work again before it lets the channel go,
        // so that a post finding the channel free finds a looking worker too.
        Working working(idle_num_, looking_num_);
        channel->last_thread_id.store(thread_id, std::memory_order_relaxed);
        channel->last_exec_start_T.StoreNow();
        doChannelWork(*channel);
      }
      pass = 0;
      just_worked = true;
      channel = pickReady();
      continue;
    }
    just_worked = false;
    if (isTerminated.load() == 1) {
      // Channels the ready list had no room for are found by the walk: a stopped pool's workers
      // leave nothing queued behind them.
      if ((channel = findWork(true)) != nullptr) continue;
      return;
    }
    if (pass % 10 == 0) {
      if (tryLeaveSurplus()) {
        leaveSurplus(counts);
        return;
      }
      doIdle();
    }
    channel = idleSleep();
    if (channel == nullptr) {
      ++pass;
      channel = findWork(true);
    }
  }
}

void MultiGroupTask::leaveSurplus(WorkerCounts& counts) {
  counts.worker = false;  // lowered by tryLeaveSurplus
  if (OnSurplusLeave) OnSurplusLeave();
  // Out of the idle and looking counts first, then one more look: a post after this worker's
  // last look counted it as idle and looking, and so woke, started and scouted for nobody. Either
  // such a post sees it gone and acts, or this look finds the post's task.
  looking_num_.fetch_sub(1);
  idle_num_.fetch_sub(1);
  counts.idle = false;
  for (MultiGroupTaskChannelPtr channel = findWork(true); channel != nullptr;
       channel = pickReady()) {
    LetGo let_go{*this, channel};
    doChannelWork(*channel);
  }
}

bool MultiGroupTask::tryLeaveSurplus() {
  // One compare-and-swap per leaver, so that workers leaving together never go below the minimum.
  int32_t n = worker_num.load();
  while (n > config_min_work_num) {
    if (worker_num.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

MultiGroupTaskChannelPtr MultiGroupTask::spinForWork() {
  if (config_idle_spin <= std::chrono::nanoseconds::zero()) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + config_idle_spin;
  MultiGroupTaskChannelPtr found;
  do {
    if ((found = pickReady()) != nullptr) break;
    if (isTerminated.load(std::memory_order_relaxed) == 1) break;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < deadline);
  return found;
}

MultiGroupTaskChannelPtr MultiGroupTask::idleSleep() {
  // Registered as a sleeper before it stops looking and before its last look for work: a post
  // after that look sees a looking or a sleeping worker, and wakes the sleeper.
  sleep_num_.fetch_add(1);
  looking_num_.fetch_sub(1);
  uint64_t seen;
  {
    std::lock_guard<std::mutex> guard(wake_mu_);
    seen = wake_epoch_;
  }
  MultiGroupTaskChannelPtr found = findWork(true);
  if (found == nullptr && isTerminated.load() != 1) {
    std::unique_lock<std::mutex> guard(wake_mu_);
    wake_cv_.wait_for(guard, config_idle_pass_interval, [&] { return wake_epoch_ != seen; });
  }
  looking_num_.fetch_add(1);
  sleep_num_.fetch_sub(1);
  return found;
}

void MultiGroupTask::wakeIdleWorkers(bool all) {
  {
    std::lock_guard<std::mutex> guard(wake_mu_);
    ++wake_epoch_;
  }
  if (all) {
    wake_cv_.notify_all();
  } else {
    wake_cv_.notify_one();
  }
}

void MultiGroupTask::doChannelWork(multi_group_task_channel& channel) {
  auto run = [this](const MultiGroupTaskRecPtr& task) {
    if (isTerminated.load() == 1) task->err = stopping_error_;
    task->CallBack();
  };
  // A channel open to more than one worker gives out one task at a time, so that the others may
  // take the next ones meanwhile.
  if (channel.work_max_cnt != 1) {
    while (MultiGroupTaskRecPtr task = channel.Pop()) {
      taskcnt.fetch_sub(1);
      popcnt.fetch_add(1, std::memory_order_relaxed);
      run(task);
    }
    return;
  }
  // The only worker on the channel takes the whole queue per hold of its lock, and changes the
  // shared counts once per run of up to kRun tasks. A worker that keeps up with its posters would
  // take each task as it comes, and poster and worker would pass the queue's cache lines back and
  // forth on every task: after a short take, while no other channel is listed, it lingers for up
  // to config_idle_spin so that tasks gather before it takes again.
  constexpr int32_t kRun = 64;
  constexpr int32_t kGather = 8;
  Any value;
  std::chrono::steady_clock::time_point took_at;  // of the last take; none before the first
  for (bool gather = false;;) {
    if (gather) linger();
    TakenValues taken = channel.TakeAll();
    const int32_t took = taken.size();
    if (took == 0) return;
    // Tasks that came in while the last take ran, fast enough that a linger gathers kGather more.
    const auto now = std::chrono::steady_clock::now();
    gather = took < kRun && took_at != std::chrono::steady_clock::time_point() &&
             took * config_idle_spin >= kGather * (now - took_at);
    took_at = now;
    int32_t begun = 0;  // tasks of the take counted as begun and not yet run
    try {
      while (taken.Next(value)) {
        if (begun == 0) {
          begun = std::min(taken.size() + 1, kRun);
          channel.Started(begun);
          taskcnt.fetch_sub(begun);
          popcnt.fetch_add(begun, std::memory_order_relaxed);
        }
        --begun;
        run(std::move(value).As<MultiGroupTaskRec>());
      }
    } catch (...) {
      // A failure its task's handler let through (without CatchFailures, or when the handler
      // failed itself): the rest of the take is reported, not dropped, and gives its places back.
      const int32_t left = taken.size() - begun;
      channel.Started(left);
      taskcnt.fetch_sub(left);
      popcnt.fetch_add(left, std::memory_order_relaxed);
      while (taken.Next(value)) {
        reportUnrun(std::move(value).As<MultiGroupTaskRec>(), earlier_failed_error_);
      }
      throw;
    }
  }
}

void MultiGroupTask::linger() {
  if (config_idle_spin <= std::chrono::nanoseconds::zero()) return;
  const auto deadline = std::chrono::steady_clock::now() + config_idle_spin;
  while (ready_.Empty() && isTerminated.load(std::memory_order_relaxed) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

void MultiGroupTask::doIdle() {
  const double timeout = free_channel_timeout_secs;
  if (timeout <= 0) return;
  int32_t free = 0;
  if (!free_channel_flag.compare_exchange_strong(free, 1)) return;
  struct Release {
    std::atomic<int32_t>& flag;
    ~Release() { flag.store(0); }
  } release{free_channel_flag};
  if (last_free_channel_t.IsZero() || last_free_channel_t.SecondsAgo() > timeout) {
    cleanup(timeout);
    last_free_channel_t.StoreNow();
  }
}

void MultiGroupTask::cleanup(double timeout_secs) {
  channelMap.Range([&](const Any& key, const MultiGroupTaskChannelPtr& channel) {
    if (!channel->tryMarkCleanup(timeout_secs)) return true;
    channelMap.Delete(key);
    channel_size.fetch_sub(1);
    clearAwaiting(*channel);
    if (const int32_t left = channel->queue_size.load(); left > 0) {
      std::string text = Sprintf("[BUG][%s][%s]清理完后,队列中居然还有任务:%d\n", NowString(),
                                 Sprintf("%p", key), left);
      writeStderr(text);
      doFatalCb(*channel, Error::New(text));
    }
    return true;
  });
}

void MultiGroupTask::doFatalCb(multi_group_task_channel& channel, const Error& err) {
  while (MultiGroupTaskRecPtr task = channel.Pop()) {
    taskcnt.fetch_sub(1);
    popcnt.fetch_add(1, std::memory_order_relaxed);
    reportUnrun(task, err);
  }
}

void MultiGroupTask::reportUnrun(const MultiGroupTaskRecPtr& task, const Error& err) {
  if (OnFatalCallBack) {
    OnFatalCallBack(*this, task, err);
    return;
  }
  std::string report = Sprintf("[%s]doFatalCb: task of group [%v] not run: %s\n", NowString(),
                               task->groupID, err.Text());
  if (!task->CallStack.empty()) report += task->CallStack.String() + "\n";
  writeStderr(report);
}

}  // namespace utils
