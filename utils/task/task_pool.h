// MultiGroupTask: a pool of background workers that runs tasks posted under group ids. Each group
// has its own channel with a bounded queue, and by default one worker at a time works on a
// channel, so the tasks of one group run one after another in posting order while different
// groups run side by side. The pool grows when tasks pile up, lets surplus workers leave when
// there is nothing to do, and drops channels that have been idle longer than a timeout.
#ifndef UTILS_TASK_TASK_POOL_H_
#define UTILS_TASK_TASK_POOL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "utils/core/any.h"
#include "utils/core/error.h"
#include "utils/sync/bounded_ring.h"
#include "utils/sync/sync_map.h"
#include "utils/sync/wait_group.h"
#include "utils/task/task_channel.h"
#include "utils/task/task_record.h"
#include "utils/task/task_trace.h"

namespace utils {

// The pool. Configure the config_ fields and OnFatalCallBack before Start or the first post; they
// are read without a lock afterwards.
//
// Threads: any thread may post; posting takes no pool-wide lock. Workers are std::threads, each
// counted in worker_num and closeWg before it starts; every worker and every task callback runs
// under the crash handler while CatchFailures is on. No lock of the pool is held while a task
// runs. Idle workers poll every 100 ms, and a post into a channel no worker serves wakes one.
//
// Growth (none when config_grow_work_if_task_num is 0 or less): past that many queued tasks a
// post adds a worker when none is idle and it would find work; when groups wait with no worker
// on them, a scout adds workers for them if the busy ones are blocked, up to config_max_work_num.
// A pool without workers runs nothing until a post passes the threshold; while the system refuses
// every worker start, posts run the queued tasks on the posting thread.
//
// Stop and destruction lose no accepted task: every task PostTask accepted runs (after Stop, with
// the stopping error), or reaches OnFatalCallBack (on standard error without one) when the idle
// cleanup found it in a dropped channel. Destroying a pool while another thread still posts to it
// is an error of that thread, and so is destroying it from one of its own tasks.
//
// How posters and workers coordinate (the counters and flags, the states of workers and
// channels, the constants): docs/task_pool.md.
class MultiGroupTask {
 public:
  using FatalCallBack =
      std::function<void(MultiGroupTask& pool, const MultiGroupTaskRecPtr& task, const Error& err)>;

  MultiGroupTask();
  ~MultiGroupTask();
  MultiGroupTask(const MultiGroupTask&) = delete;
  MultiGroupTask& operator=(const MultiGroupTask&) = delete;

  // Sets isTerminated to 0 and starts workers until worker_num reaches config_min_work_num (or
  // config_max_work_num, when that is smaller).
  void Start();
  // When Stop returns (called from outside the pool's tasks), every task PostTask accepted has
  // run to its end, on whichever thread, or been handed to OnFatalCallBack.
  // Sets isTerminated to 1: posting is refused, the workers run every task already queued (each
  // with err set to "[工作停止]请勿执行耗时操作") and leave. Waits for the posts in flight, then
  // for every worker to end, runs on the calling thread whatever is still queued (tasks that no
  // worker was left to take, or of a pool whose workers never started), and waits for the drains
  // of posting threads that run the queue while no worker can start.
  // Called from one of this pool's own tasks, Stop marks the pool stopped, waits for the posts in
  // flight and returns at once: the other workers drain the queues, and the calling worker goes on
  // with them after its task and leaves.
  void Stop();
  // Queues `task` on the channel of `groupID`, making the channel when the group has none.
  // Errors: "[停止工作]不能压入任务" after Stop (nothing counted), a refusal of the channel's Push
  // (pushfailcnt + 1), or "PostTask: task is null". With DebugMode 1 the task's
  // CallStack records the post.
  Error PostTask(const Any& groupID, const MultiGroupTaskRecPtr& task);

  // The pool's own steps, public as diagnostics and tests drive them one at a time.
  MultiGroupTaskChannelPtr onNewChannel();
  void releaseChannel(MultiGroupTaskChannelPtr channel);
  // Starts one more worker unless worker_num would exceed config_max_work_num; false when none
  // was started.
  bool checkGrowWork();
  // The first channel, in the map's own order, that tryBeginWork lets the caller work on.
  MultiGroupTaskChannelPtr PickChannel();
  // Runs the channel's tasks until its queue is empty; the number of tasks it ran.
  int32_t doChannelWork(multi_group_task_channel& channel);
  void doIdle();
  void cleanup(double timeout_secs);
  // Hands every task left in `channel` to OnFatalCallBack with `err`; without one, reports each
  // on standard error.
  void doFatalCb(multi_group_task_channel& channel, const Error& err);

  // Fields, in their documented order. Counters are atomic.
  std::string Id;
  std::atomic<int32_t> isTerminated{0};
  std::atomic<int32_t> worker_num{0};
  // On a cache line of its own with the counts after it, which posters change on every post:
  // workers read isTerminated for every task they run.
  alignas(64) std::atomic<int32_t> taskcnt{0};  // accepted and not yet taken from a queue
  std::atomic<int32_t> pushcnt{0};              // accepted
  std::atomic<int32_t> popcnt{0};               // taken from a queue
  std::atomic<int32_t> pushfailcnt{0};          // refused by a channel
  std::atomic<int32_t> free_channel_flag{0};    // 1 while one worker runs the idle cleanup
  std::atomic<int32_t> channel_size{0};         // channels in channelMap
  SyncMap<Any, std::shared_ptr<MultiGroupTaskSignRec>, AnyHash> signMap;
  SyncMap<Any, std::shared_ptr<MultiGroupTaskSignRec>, AnyHash> signGroupMap;
  int64_t config_remove_flag = 1;
  int32_t config_grow_work_if_task_num = 5;
  int32_t config_max_work_num = 1024;
  int32_t config_min_work_num = 5;
  SyncMap<Any, int32_t, AnyHash> config_channel_max_work_num;  // applied when a channel is made
  WaitGroup closeWg;                                           // running workers
  SyncMap<Any, MultiGroupTaskChannelPtr, AnyHash> channelMap;  // the live channels
  MultiGroupTaskChannelPool channelPool;                       // fresh channels
  int32_t channel_max_queue_size = 4096;
  double free_channel_timeout_secs = 60.0;  // 0 or less: idle channels are never dropped
  AtomicTime last_free_channel_t;
  FatalCallBack OnFatalCallBack;

 private:
  // Reaches the test hooks below and the coordination state.
  friend class TaskPoolTestPeer;

  // Test hooks, set through TaskPoolTestPeer before Start or the first post.
  // Runs, when set, on a surplus worker that found no work and leaves, after its last look for
  // work and before it stops counting as idle.
  std::function<void()> OnSurplusLeave;
  // How long an idle worker sleeps between two looks for work (tests shorten it).
  std::chrono::nanoseconds config_idle_pass_interval = std::chrono::milliseconds(100);
  // How long a worker that has just run out of work keeps looking before it sleeps, and the
  // longest it lingers on a busy channel for tasks to gather; 0: neither (tests change it).
  std::chrono::nanoseconds config_idle_spin = std::chrono::microseconds(50);

  // Hands `task`, which will not run, to OnFatalCallBack with `err`; without one, reports it on
  // standard error.
  void reportUnrun(const MultiGroupTaskRecPtr& task, const Error& err);
  // The post itself: all that PostTask does but run the queue when no worker can be started.
  // Sets `drain` (and counts it in draining_) when the poster is to run the queue itself.
  Error post(const Any& groupID, const MultiGroupTaskRecPtr& task, bool& drain);
  // Runs doWorker under the crash handler, then lowers the counts; the last touch of the pool.
  void runWorker(bool scout);
  // Counts and starts one worker (a scout when `scout`); false when none was started.
  bool startWorker(bool scout);
  // Starts a scout unless one runs, the pool is stopped or no worker could be added.
  void startScout();
  // The scout's watch, before it works as any worker.
  void scout();
  // What a worker thread still counts in, for runWorker to lower when the thread ends.
  struct WorkerCounts {
    bool idle = true;    // in idle_num_ and looking_num_
    bool worker = true;  // in worker_num
  };
  // The body of a worker thread.
  void doWorker(WorkerCounts& counts);
  // Lowers worker_num by one when it is above config_min_work_num; true when it did.
  bool tryLeaveSurplus();
  // The way out of a surplus worker that tryLeaveSurplus let go: it leaves the idle counts and
  // runs what it still finds.
  void leaveSurplus(WorkerCounts& counts);
  // Lists `channel` as one that may have work, unless it is listed already.
  void listReady(const MultiGroupTaskChannelPtr& channel);
  // Takes listed channels until tryBeginWork lets the caller work on one; that one, or null when
  // the list runs out.
  MultiGroupTaskChannelPtr pickReady();
  // The next channel to work on: a listed one, else (when `walk`) the first PickChannel finds.
  MultiGroupTaskChannelPtr findWork(bool walk);
  // Looks for work for up to config_idle_spin; the channel found, or null.
  MultiGroupTaskChannelPtr spinForWork();
  // Waits, yielding the processor and holding its channel, for up to config_idle_spin or until
  // another channel is listed or the pool stops.
  void linger();
  // Sleeps up to config_idle_pass_interval or until woken; returns a channel found while
  // getting ready to sleep, or null.
  MultiGroupTaskChannelPtr idleSleep();
  // Wakes one sleeping worker (all of them when `all`).
  void wakeIdleWorkers(bool all);
  // Sets the channel's awaiting_worker mark, and its count, unless a worker holds the channel or
  // its queue is empty by then.
  void markAwaiting(multi_group_task_channel& channel);
  // Clears the channel's awaiting_worker mark, and its count, when it is set.
  void clearAwaiting(multi_group_task_channel& channel);
  // Releases a claim of tryBeginWork (at scope exit, so also when a task's failure unwinds):
  // tasks posted while the channel was held may have found it held and not listed it, so it is
  // listed again when tasks are left.
  void letGo(const MultiGroupTaskChannelPtr& channel);
  // Runs every task still queued on the calling thread; used by Stop once every worker has ended,
  // and by posts while no worker can be started. Its callers count it in draining_.
  void drainLeft();
  // Ends a drain counted in draining_ (at scope exit); the last touch of the pool by a posting
  // thread's drain.
  void endDrain();

  // A run of fewer tasks is short: a worker lingers after such a take when tasks come fast
  // enough to gather this many more, and yields before its next channel (docs/task_pool.md).
  static constexpr int32_t kGather = 8;

  // The error every task run after Stop gets. Made with the pool, so that a worker taking the
  // whole queue allocates nothing between taking the tasks and running them: an allocation that
  // failed there would leave the rest of the take unrun.
  const Error stopping_error_ = Error::New("[工作停止]请勿执行耗时操作", ErrorKind::kStopping);
  // The error of the tasks of a take that an uncaught failure of an earlier one ended; made with
  // the pool too, so that reporting them needs no memory before they reach the report.
  const Error earlier_failed_error_ =
      Error::New("doChannelWork: an earlier task of the group failed");

  // The cache lines below keep what posters change on every post apart from what workers change
  // on every channel they take, so that neither side's writes evict what the other only reads.

  // PostTask calls between their test of isTerminated and their end: Stop waits for them, so
  // that every post it did not refuse has queued its task before the queues are drained.
  alignas(64) std::atomic<int32_t> posting_{0};
  std::atomic<bool> starts_refused_{false};  // the last worker start failed; read by every post
  std::mutex posting_mu_;
  // Signalled when posting_ falls to 0 after Stop, and when draining_ falls to 0.
  std::condition_variable posting_cv_;
  // Drains in progress, of posting threads and of Stop; lowered under posting_mu_.
  std::atomic<int32_t> draining_{0};
  // Channels marked awaiting_worker: groups with tasks waiting and no worker on them.
  alignas(64) std::atomic<int32_t> awaiting_num_{0};
  std::atomic<int64_t> served_num_{0};  // marks cleared by a worker taking the group up
  std::atomic<bool> scouting_{false};   // a scout is starting or watching

  // Channels with `listed` set, taken and given without a lock (posting takes no pool-wide lock).
  // A channel that finds it full is left unlisted; the walk of channelMap that workers make
  // before they sleep finds it.
  BoundedRing<MultiGroupTaskChannelPtr> ready_{256};

  // Workers not working on a channel (starting, looking for work or sleeping); posting adds a
  // worker only when there is none, since an idle worker takes up new work by itself.
  alignas(64) std::atomic<int32_t> idle_num_{0};
  // Idle workers that are awake: starting, or between two pieces of work, or spinning. A post
  // wakes a sleeper only when none of them is around.
  std::atomic<int32_t> looking_num_{0};
  std::atomic<int32_t> sleep_num_{0};  // workers in idleSleep
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  uint64_t wake_epoch_ = 0;  // guarded by wake_mu_; raised by every wake-up
};

// A pool with the defaults (no worker runs until Start or a growing post).
std::unique_ptr<MultiGroupTask> NewMultiGroupTask();

}  // namespace utils

#endif  // UTILS_TASK_TASK_POOL_H_
