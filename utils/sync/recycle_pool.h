// RecyclePool: a process-wide cache of objects of one type for busy paths where one thread makes
// objects and another lets them go. Each thread keeps a few spare objects of its own and trades
// them with a shared free list a batch at a time, so most takes and give-backs take no lock.
#ifndef UTILS_SYNC_RECYCLE_POOL_H_
#define UTILS_SYNC_RECYCLE_POOL_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "utils/core/thread_own.h"
#include "utils/sync/cpu_hints.h"

namespace utils {

template <typename T>
class RecyclePool {
 public:
  static constexpr size_t kBatch = 32;
  static constexpr size_t kMaxShared = 4096;

  // A spare object as it was given back, or a new default-made one.
  static T* Take() {
    Local& mine = local();
    if (mine.spare.empty()) shared().TakeBatch(mine.spare);
    if (mine.spare.empty()) return new T();
    T* object = mine.spare.back();
    mine.spare.pop_back();
    // The next spare was most likely let go on another thread: start fetching it now, so that
    // the next Take does not wait for its memory.
    if (!mine.spare.empty()) PrefetchForWrite(mine.spare.back(), sizeof(T));
    return object;
  }

  // Keeps `object` (already reset by the caller) for a later Take.
  static void GiveBack(T* object) {
    Local& mine = local();
    mine.spare.push_back(object);
    if (mine.spare.size() >= 2 * kBatch) shared().GiveBackSurplus(mine.spare, kBatch);
  }

 private:
  struct Shared {
    std::mutex mu;
    std::vector<T*> spare;  // guarded by mu

    void TakeBatch(std::vector<T*>& into) {
      std::lock_guard<std::mutex> lock(mu);
      size_t n = std::min(kBatch, spare.size());
      into.insert(into.end(), spare.end() - n, spare.end());
      spare.resize(spare.size() - n);
    }
    // Moves all but `keep` objects of `from` here; those beyond the bound are deleted.
    void GiveBackSurplus(std::vector<T*>& from, size_t keep) {
      std::vector<T*> excess;
      {
        std::lock_guard<std::mutex> lock(mu);
        while (from.size() > keep) {
          (spare.size() < kMaxShared ? spare : excess).push_back(from.back());
          from.pop_back();
        }
      }
      for (T* object : excess) delete object;
    }
  };

  struct Local {
    std::vector<T*> spare;
    ~Local() { shared().GiveBackSurplus(spare, 0); }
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
