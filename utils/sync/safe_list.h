// SafeList: an append-only, thread-safe list of values, walked over a snapshot.
#ifndef UTILS_SYNC_SAFE_LIST_H_
#define UTILS_SYNC_SAFE_LIST_H_

#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>

#include "platform/platform.h"
#include "utils/core/any.h"
#include "utils/core/format.h"

namespace utils {

class SafeList {
 public:
  static constexpr size_t kInitialRoom = 1024;

  // Appends `value` at the end.
  void Add(Any value);
  // The values present now, as a view that stays valid and unchanged while the snapshot lives.
  struct Snapshot {
    std::shared_ptr<const Values> keep;
    std::span<const Any> values;
  };
  Snapshot Take() const;
  // Calls `fn` with every value present when the walk starts, in insertion order, with no lock
  // held: `fn` may call Add, and values added meanwhile are not visited.
  void ForEach(const std::function<void(const Any&)>& fn) const;

  std::unique_ptr<platform::SharedMutex> lock;
  // guarded by *lock. Appended to in place within its capacity and replaced by a larger copy when
  // full, so a walk only notes the array and its length.
  std::shared_ptr<Values> list;
};

// A new empty list with room for 1024 values.
SafeList NewSafeList();

}  // namespace utils

#endif  // UTILS_SYNC_SAFE_LIST_H_
