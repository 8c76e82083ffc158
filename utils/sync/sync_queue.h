// SyncQueue: an unbounded first-in first-out queue of values that any number of threads may push
// to and pop from.
#ifndef UTILS_SYNC_SYNC_QUEUE_H_
#define UTILS_SYNC_SYNC_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "utils/core/any.h"
#include "utils/core/format.h"
#include "utils/sync/dlinklist.h"
#include "utils/sync/rw_spin_lock.h"

namespace utils {

struct PopResult {
  bool taken = false;
  Any value;  // empty when nothing was taken
};

// Values taken from a SyncQueue in one step, oldest first. The values not yet moved out are
// released, and every node goes back to nodePool, when it ends.
class TakenValues {
 public:
  TakenValues() = default;
  TakenValues(TakenValues&& other) noexcept;
  TakenValues& operator=(TakenValues&&) = delete;
  ~TakenValues();

  // The number of values not yet moved out.
  int32_t size() const { return size_; }
  // Moves the oldest value not yet moved out into `value`; false when none is left.
  bool Next(Any& value);

 private:
  friend class SyncQueue;
  DLinkNode* first_ = nullptr;  // chained through `next`
  int32_t size_ = 0;
};

class SyncQueue {
 public:
  // Appends `value`. The node comes from nodePool before the lock is taken, so a push on a busy
  // queue neither allocates nor waits on the allocator under the lock. Never fails.
  void Push(Any value);
  // Takes the oldest value: (true, value), or (false, empty) when the queue is empty. A queued
  // empty value comes back as (true, empty).
  PopResult Pop();
  // Takes every queued value. The lock is held for a constant time whatever their number, so a
  // consumer that drains a busy queue neither holds up the producers nor takes the lock per value.
  TakenValues TakeAll();
  // The number of queued values.
  int32_t Count() const;

  std::unique_ptr<RwSpinLock> lock;
  std::unique_ptr<DLinklist> dlist;  // guarded by *lock

 private:
  friend SyncQueue NewSyncQueue();
  // dlist->cnt, published after every change made under the lock, so that Count takes no lock.
  std::unique_ptr<std::atomic<int32_t>> count_;
};

// A new empty queue. Values still queued when it ends are released with it.
SyncQueue NewSyncQueue();

}  // namespace utils

#endif  // UTILS_SYNC_SYNC_QUEUE_H_
