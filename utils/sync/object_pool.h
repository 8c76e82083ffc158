// ObjectPool: a locked, bounded free list of recycled objects, the core of the object caches here.
#ifndef UTILS_SYNC_OBJECT_POOL_H_
#define UTILS_SYNC_OBJECT_POOL_H_

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace utils {

// Keeps at most Limit objects of the owning handle type T (a std::unique_ptr or std::shared_ptr)
// for later reuse; what comes back beyond the bound is dropped, outside the lock, so that a burst
// does not stay resident. Safe for use from any thread. Keeping never allocates: the room for
// Limit handles is taken up front.
template <typename T, size_t Limit>
class ObjectPool {
 public:
  static constexpr size_t kLimit = Limit;

  ObjectPool() { kept_.reserve(Limit); }
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // A kept object, or an empty handle when none is kept.
  T Take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_.empty()) return T();
    T object = std::move(kept_.back());
    kept_.pop_back();
    return object;
  }

  // Keeps `object` for a later Take, or drops it when Limit objects are kept.
  void GiveBack(T object) {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_.size() < Limit) kept_.push_back(std::move(object));
    // else `object` is dropped after the lock is released: it goes out of scope last.
  }

  // Moves up to `n` kept objects to the end of `into`.
  void TakeBatch(std::vector<T>& into, size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    n = std::min(n, kept_.size());
    into.insert(into.end(), std::make_move_iterator(kept_.end() - n),
                std::make_move_iterator(kept_.end()));
    kept_.resize(kept_.size() - n);
  }

  // Moves all but the last `keep` objects of `from` here (the giver keeps those it gave back
  // last, the most likely still in its processor's cache); those beyond the bound are dropped once
  // the lock is released.
  void GiveBackAllBut(std::vector<T>& from, size_t keep) {
    const size_t surplus = from.size() > keep ? from.size() - keep : 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (size_t i = 0; i < surplus && kept_.size() < Limit; ++i) {
        kept_.push_back(std::move(from[i]));
      }
    }
    from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(surplus));
  }

  // How many objects are kept now.
  size_t KeptCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return kept_.size();
  }

 private:
  std::mutex mu_;
  std::vector<T> kept_;  // guarded by mu_; never grows past Limit, so never reallocates
};

}  // namespace utils

#endif  // UTILS_SYNC_OBJECT_POOL_H_
