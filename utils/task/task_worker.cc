// The worker loop of MultiGroupTask: starting workers, finding work (the ready list, the walk of
// channelMap), spinning, lingering on a channel, sleeping, scouting, leaving, and running the
// tasks of a channel.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/thread_start.h"
#include "utils/core/scope_exit.h"
#include "utils/core/switches.h"
#include "utils/log/crash.h"
#include "utils/task/task_internal.h"
#include "utils/task/task_pool.h"

namespace utils {
namespace {

using task_internal::enterRunningPool;
using task_internal::threadId;

// How long a scout watches the busy workers at a time.
constexpr std::chrono::milliseconds kScoutWatch(1);

}  // namespace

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
  const auto running = enterRunningPool(this);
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
      // A worker that works is neither idle nor looking for work; it stays so while it goes
      // straight on to the next listed channel, so that the counts posters read change only when
      // it runs out of work.
      if (counts.idle) {
        looking_num_.fetch_sub(1);
        idle_num_.fetch_sub(1);
        counts.idle = false;
      }
      int32_t ran = 0;  // tasks run in this hold of the channel
      {
        ScopeExit let_go([&] { letGo(channel); });
        channel->last_thread_id.store(thread_id, std::memory_order_relaxed);
        channel->last_exec_start_T.StoreNow();
        ran = doChannelWork(*channel);
      }
      pass = 0;
      just_worked = true;
      // After a short run, with other channels waiting, the worker yields its processor first:
      // where posters and workers share processors, the posters run meanwhile and the waiting
      // channels gather more tasks, so the cost of each take is spread over more of them.
      if (ran < kGather && !ready_.Empty()) std::this_thread::yield();
      if ((channel = pickReady()) == nullptr) {
        idle_num_.fetch_add(1);
        looking_num_.fetch_add(1);
        counts.idle = true;
      }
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
    ScopeExit let_go([&] { letGo(channel); });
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

int32_t MultiGroupTask::doChannelWork(multi_group_task_channel& channel) {
  int32_t ran = 0;
  auto run = [this, &ran](const MultiGroupTaskRecPtr& task) {
    ++ran;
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
    return ran;
  }
  // The only worker on the channel takes the whole queue per hold of its lock, and changes the
  // shared counts once per run of up to kRun tasks. A worker that keeps up with its posters would
  // take each task as it comes, and poster and worker would pass the queue's cache lines back and
  // forth on every task: after a short take, while no other channel is listed, it lingers for up
  // to config_idle_spin so that tasks gather before it takes again.
  constexpr int32_t kRun = 64;
  Any value;
  std::chrono::steady_clock::time_point took_at;  // of the last take; none before the first
  for (bool gather = false;;) {
    if (gather) linger();
    TakenValues taken = channel.TakeAll();
    const int32_t took = taken.size();
    if (took == 0) return ran;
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

}  // namespace utils
