// SyncCycleList: a bounded, thread-safe list of argument lists that keeps the newest entries. When
// a push makes it longer than max_size, the oldest entries are removed and reported.
#ifndef UTILS_SYNC_SYNC_CYCLE_LIST_H_
#define UTILS_SYNC_SYNC_CYCLE_LIST_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "platform/platform.h"
#include "utils/core/format.h"
#include "utils/sync/dlinklist.h"

namespace utils {

struct RemoveFirstResult {
  bool removed = false;
  Values entry;  // the removed entry's values; empty when nothing was removed
};

class SyncCycleList {
 public:
  static constexpr int32_t kDefaultMaxSize = 1024;

  // Sets the bound; 0 or less means none. Trims nothing until the next Push.
  void ConfigMaxSize(int32_t size);
  // Appends `values` as one entry, then removes the oldest entries while there are more than
  // max_size, reporting each to OnRemoveEvent. While several threads push, the list may hold more
  // than max_size entries for a moment, never fewer because of trimming.
  void Push(Values values);
  // Removes the oldest entry and reports it to OnRemoveEvent (run with no lock held): (true,
  // entry), or (false, empty) without a report when the list is empty.
  RemoveFirstResult RemoveFirst();
  // Calls `visitor` with each entry present when the walk starts, oldest first, with no lock
  // held, until it returns false. Returns the number of calls, the one that returned false
  // included.
  int Range(const std::function<bool(const Values&)>& visitor);

  platform::SharedMutex lock;
  std::unique_ptr<DLinklist> dlist;  // guarded by lock; node values hold shared const Values
  std::atomic<int32_t> max_size{kDefaultMaxSize};
  // Receives each removed entry's values, on the remover's thread. Set it before the list is
  // shared; unset drops the reports.
  std::function<void(const Values&)> OnRemoveEvent;

 private:
  void checkTrim();
  // Removes the oldest entry when there are more than `over` entries, checked under the same
  // lock hold; reports it and returns it, or returns null.
  std::shared_ptr<const Values> removeFirstAbove(int32_t over);
};

// A new empty list with max_size 1024 and no OnRemoveEvent.
std::unique_ptr<SyncCycleList> NewSyncCycleList();

}  // namespace utils

#endif  // UTILS_SYNC_SYNC_CYCLE_LIST_H_
