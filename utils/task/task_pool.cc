// MultiGroupTask: construction, Start and Stop, posting, channels made and dropped, and the
// reports of tasks that will not run.
#include "utils/task/task_pool.h"

#include <string>

#include "utils/core/error_output.h"
#include "utils/core/scope_exit.h"
#include "utils/task/task_internal.h"
#include "utils/text/date_text.h"

namespace utils {

using task_internal::debugOn;
using task_internal::enterRunningPool;
using task_internal::runningPool;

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
    ScopeExit drain([this] { endDrain(); });
    drainLeft();
  }
  // Drains of posting threads (and of other Stops) may hold channels this drain skipped.
  std::unique_lock<std::mutex> lock(posting_mu_);
  posting_cv_.wait(lock, [this] { return draining_.load() == 0; });
}

void MultiGroupTask::endDrain() {
  // Under the lock, so that Stop, which tests the count under it, cannot return (and the pool be
  // destroyed) before this thread is done with the pool.
  std::lock_guard<std::mutex> lock(posting_mu_);
  if (draining_.fetch_sub(1) == 1) posting_cv_.notify_all();
}

void MultiGroupTask::letGo(const MultiGroupTaskChannelPtr& channel) {
  channel->endWork();
  if (channel->queue_size.load() > 0) listReady(channel);
}

void MultiGroupTask::drainLeft() {
  const auto running = enterRunningPool(this);
  bool found = true;
  while (found) {
    found = false;
    channelMap.Range([&](const Any&, const MultiGroupTaskChannelPtr& channel) {
      if (!channel->tryBeginWork()) return true;
      clearAwaiting(*channel);
      ScopeExit let_go([&] { letGo(channel); });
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
    ScopeExit counted([this] { endDrain(); });
    drainLeft();
  }
  return Error();
}

Error MultiGroupTask::post(const Any& groupID, const MultiGroupTaskRecPtr& task, bool& drain) {
  if (task == nullptr) return Error::New("PostTask: task is null");
  posting_.fetch_add(1);
  ScopeExit post_done([this] {
    if (posting_.fetch_sub(1) == 1 && isTerminated.load() == 1) {
      std::lock_guard<std::mutex> lock(posting_mu_);
      posting_cv_.notify_all();
    }
  });
  if (isTerminated.load() == 1) return Error::New("[停止工作]不能压入任务", ErrorKind::kStopping);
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
    WriteStderr({Sprintf("releaseChannel err: task_current_work_cnt(%d)", n)});
  }
  channel->id = Any();
  channel->work_max_cnt = 1;
  channelPool.Put(std::move(channel));
}

void MultiGroupTask::doIdle() {
  const double timeout = free_channel_timeout_secs;
  if (timeout <= 0) return;
  int32_t free = 0;
  if (!free_channel_flag.compare_exchange_strong(free, 1)) return;
  ScopeExit release([this] { free_channel_flag.store(0); });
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
      WriteStderr({text});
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
  WriteStderr({report});
}

}  // namespace utils
