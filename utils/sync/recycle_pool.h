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

// Room for one object of `Size` bytes aligned to `Align`. Blocks are pooled by their shape, not by
// the type they will hold: the control-block types of shared pointers have names of hundreds of
// characters, and the pool's containers of blocks named after them gave debug-info names of over
// 2000 characters, past what Wine's DbgHelp can read (it faults while naming the frames of any
// stack of the program).
template <size_t Size, size_t Align>
struct alignas(Align) PoolBlock {
  unsigned char bytes[Size];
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
  using Block = PoolBlock<sizeof(U), alignof(U)>;
};

}  // namespace utils

#endif  // UTILS_SYNC_RECYCLE_POOL_H_
