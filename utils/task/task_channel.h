// multi_group_task_channel: the bounded queue of one group's tasks and the counters that keep
// the pool's workers apart on it, and the cache of fresh channels.
#ifndef UTILS_TASK_TASK_CHANNEL_H_
#define UTILS_TASK_TASK_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "utils/core/any.h"
#include "utils/core/error.h"
#include "utils/core/format.h"
#include "utils/sync/object_pool.h"
#include "utils/sync/sync_cycle_list.h"
#include "utils/sync/sync_queue.h"
#include "utils/task/task_record.h"
#include "utils/task/task_trace.h"

namespace utils {

// The channel of one group: a bounded queue of tasks and the counters that keep workers apart.
// Fields without a lock are atomic; `work_max_cnt`, `max_queue_size` and `id` are set before the
// channel is shared and only read afterwards. Prints its String with %v.
class multi_group_task_channel : public Stringer {
 public:
  std::atomic<int32_t> state{0};                  // 0 usable; 1 marked for cleanup, pushes refused
  std::atomic<int32_t> task_current_work_cnt{0};  // workers working on the channel now
  int32_t work_max_cnt = 1;                       // most workers at once; 0: no limit
  std::atomic<uint32_t> push_cnt{0};              // pushes accepted
  // Tasks in the queue: a push reserves its place before it enqueues, a pop gives it back after
  // it dequeues.
  std::atomic<int32_t> queue_size{0};
  int32_t max_queue_size = 0;               // bound of queue_size
  std::atomic<int32_t> push_err_n{0};       // pushes refused
  Any id;                                   // the group id
  SyncQueue dataQueue;                      // queued MultiGroupTaskRecPtr, oldest first; own lock
  AtomicTime last_activity;                 // when task_current_work_cnt last fell to 0
  AtomicTime last_push_T;                   // last accepted push
  AtomicTime last_pop_T;                    // last successful pop
  AtomicTime last_exec_start_T;             // when a worker last picked the channel
  std::atomic<uint64_t> last_thread_id{0};  // the worker that last picked the channel
  std::atomic<MultiGroupTaskRecPtr> last_push_task;       // last task accepted
  std::atomic<MultiGroupTaskRecPtr> last_push_fail_task;  // last task refused for a full queue
  // The last 20 trace lines of tryBeginWork and endWork; made only when DebugMode is 1 when the
  // channel is made. Own lock.
  std::unique_ptr<SyncCycleList> entryInfo;

  // Queues `task`, or refuses it: "队列[%v]被标记为不可用,请重新进行压入！" when the channel is
  // marked for cleanup (tested before and again after the reservation, so that an accepted task
  // is never left in a dropped channel), "队列[%v]超过堆积数量[%d]！" when max_queue_size tasks
  // wait already (the task's CallStack then records the refusal when it is empty).
  Error Push(const MultiGroupTaskRecPtr& task);
  // The oldest task, or null when the queue is empty.
  MultiGroupTaskRecPtr Pop();
  // Claims the channel for the calling worker: false when the queue is empty or work_max_cnt
  // workers are on it already.
  bool tryBeginWork();
  // Releases a claim of tryBeginWork. Always true; a count that falls below 0 is reported on
  // standard error as a "[BUG]" line and left as it is.
  bool endWork();
  // Marks an empty channel, on which no worker works and none has finished for more than
  // `timeout_secs`, for cleanup (state 1). A channel on which no worker has ever finished is never
  // marked.
  bool tryMarkCleanup(double timeout_secs);
  // {"id":"…","current-work-n":N,"max-allow-work-n":N,"remain":N,"push-err-n":N}, without the id
  // member when the id's text is empty; the id cut to its first 32 characters.
  std::string String() const override;

 private:
  // The pool takes whole queues and keeps its marks on the channel.
  friend class MultiGroupTask;

  // Takes every queued task at once (queued values, oldest first), holding the queue's lock for a
  // constant time. The taken tasks keep their places in queue_size until the taker gives them
  // back with Started, so that the bound goes on counting the tasks that have not begun.
  TakenValues TakeAll();
  // Gives back the places of `n` taken tasks that begin now.
  void Started(int32_t n);

  // Set by a post that leaves tasks here with no worker on the channel, cleared by the worker
  // that takes the channel up: the pool counts such groups to decide whether to grow.
  std::atomic<bool> awaiting_worker{false};
  // Set while the channel is in the pool's list of channels that may have work, so that it is
  // listed at most once.
  std::atomic<bool> listed{false};

  // Pushes a trace line on entryInfo when DebugMode is 1.
  template <typename... Args>
  void trace(std::string_view format, const Args&... args);
};

using MultiGroupTaskChannelPtr = std::shared_ptr<multi_group_task_channel>;

// A cache of fresh channels. Get hands out a cached channel, or one made by New when the cache is
// empty; Put keeps a channel for a later Get.
class MultiGroupTaskChannelPool {
 public:
  // A channel comes back only from a post that lost the race to add a new group's channel, so a
  // few suffice; 64 bounds what a burst of such races leaves behind.
  static constexpr size_t kMaxCached = 64;

  MultiGroupTaskChannelPtr Get();
  void Put(MultiGroupTaskChannelPtr channel);

  std::function<MultiGroupTaskChannelPtr()> New;  // set before the pool is shared

 private:
  ObjectPool<MultiGroupTaskChannelPtr, kMaxCached> free_;
};

}  // namespace utils

#endif  // UTILS_TASK_TASK_CHANNEL_H_
