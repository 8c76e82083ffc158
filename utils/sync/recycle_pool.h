// RecyclePool: a process-wide cache of objects of one type for busy paths where one thread makes
// objects and another lets them go. Each thread keeps a few spare objects of its own and trades
// them with a shared free list a batch at a time, so most takes and give-backs take no lock.
#ifndef UTILS_SYNC_RECYCLE_POOL_H_
#define UTILS_SYNC_RECYCLE_POOL_H_

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "utils/core/thread_own.h"
#include "utils/sync/cpu_hints.h"
#include "utils/sync/object_pool.h"

namespace utils {

template <typename T>
class RecyclePool {
 public:
  // A thread trades spares with the shared list this many at a time: one lock per 32 takes or
  // give-backs keeps the lock off the per-record and per-task paths.
  static constexpr size_t kBatch = 32;
  // The shared list keeps at most 4096 spares: a full logger queue (1024 records) or a busy task
  // pool's records refill every thread's cache from it, and a burst beyond that goes back to the
  // system instead of staying resident.
  static constexpr size_t kMaxShared = 4096;

  // A spare object as it was given back, or a new default-made one.
  static T* Take() {
    std::vector<Owned>& mine = local().spare;
    if (mine.empty()) shared().TakeBatch(mine, kBatch);
    if (mine.empty()) return new T();
    T* object = mine.back().release();
    mine.pop_back();
    // The next spare was most likely let go on another thread: start fetching it now, so that
    // the next Take does not wait for its memory.
    if (!mine.empty()) PrefetchForWrite(mine.back().get(), sizeof(T));
    return object;
  }

  // Keeps `object` (already reset by the caller) for a later Take.
  static void GiveBack(T* object) {
    std::vector<Owned>& mine = local().spare;
    mine.emplace_back(object);
    if (mine.size() >= 2 * kBatch) shared().GiveBackAllBut(mine, kBatch);
  }

 private:
  using Owned = std::unique_ptr<T>;
  using Shared = ObjectPool<Owned, kMaxShared>;

  struct Local {
    std::vector<Owned> spare;
    ~Local() { shared().GiveBackAllBut(spare, 0); }
  };

  // Never destroyed, so threads ending during exit can still give objects back; what it holds
  // stays reachable.
  static Shared& shared() {
    static Shared* const pool = new Shared();
    return *pool;
  }
  static Local& local() { return ThreadOwn<Local>(); }
};

// An allocator that takes single objects from a RecyclePool of blocks of their size, for the
// control blocks of shared pointers made on busy paths.
template <typename U>
struct PooledAllocator {
  using value_type = U;

  PooledAllocator() = default;
  template <typename V>
  PooledAllocator(const PooledAllocator<V>&) {}

  U* allocate(size_t n) {
    if (n != 1) return std::allocator<U>().allocate(n);
    return reinterpret_cast<U*>(RecyclePool<Block>::Take());
  }
  void deallocate(U* p, size_t n) {
    if (n != 1) return std::allocator<U>().deallocate(p, n);
    RecyclePool<Block>::GiveBack(reinterpret_cast<Block*>(p));
  }
  template <typename V>
  bool operator==(const PooledAllocator<V>&) const {
    return true;
  }

 private:
  struct alignas(U) Block {
    unsigned char bytes[sizeof(U)];
  };
};

}  // namespace utils

#endif  // UTILS_SYNC_RECYCLE_POOL_H_
