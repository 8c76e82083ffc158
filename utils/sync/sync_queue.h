// SyncQueue: an unbounded first-in first-out queue of values that any number of threads may push
// to and pop from.
#ifndef UTILS_SYNC_SYNC_QUEUE_H_
#define UTILS_SYNC_SYNC_QUEUE_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "utils/core/any.h"
#include "utils/sync/dlinklist.h"

namespace utils {

struct PopResult {
  bool taken = false;
  Any value;  // empty when nothing was taken
};

class SyncQueue {
 public:
  // Appends `value`. The node comes from nodePool before the lock is taken, so a push on a busy
  // queue neither allocates nor waits on the allocator under the lock. Never fails.
  void Push(Any value);
  // Takes the oldest value: (true, value), or (false, empty) when the queue is empty. A queued
  // empty value comes back as (true, empty).
  PopResult Pop();
  // The number of queued values.
  int32_t Count() const;

  std::unique_ptr<std::shared_mutex> lock;
  std::unique_ptr<DLinklist> dlist;  // guarded by *lock
};

// A new empty queue. Values still queued when it ends are released with it.
SyncQueue NewSyncQueue();

}  // namespace utils

#endif  // UTILS_SYNC_SYNC_QUEUE_H_
