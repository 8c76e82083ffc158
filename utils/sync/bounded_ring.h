// A bounded queue for many producers and many consumers without a lock: each cell carries a
// sequence number that tells producers and consumers whose turn it is, so neither ever waits on
// the other's lock and no pointer is reused under a compare-and-swap.
#ifndef UTILS_SYNC_BOUNDED_RING_H_
#define UTILS_SYNC_BOUNDED_RING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace utils {

template <typename T>
class BoundedRing {
 public:
  // `capacity` is rounded up to a power of two.
  explicit BoundedRing(size_t capacity) {
    size_t size = 1;
    while (size < capacity) size <<= 1;
    mask_ = size - 1;
    cells_ = std::make_unique<Cell[]>(size);
    for (size_t i = 0; i < size; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }
  BoundedRing(const BoundedRing&) = delete;
  BoundedRing& operator=(const BoundedRing&) = delete;

  // Queues `value`; false (and `value` untouched) when the ring is full.
  bool TryPush(T& value) {
    size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & mask_];
      const size_t seq = cell.seq.load(std::memory_order_acquire);
      const intptr_t turn = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
      if (turn == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.value = std::move(value);
          cell.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (turn < 0) {
        return false;  // the cell still holds a value a lap behind
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  // Takes the oldest value into `out`; false when the ring is empty (or its oldest value is still
  // being stored).
  bool TryPop(T& out) {
    size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & mask_];
      const size_t seq = cell.seq.load(std::memory_order_acquire);
      const intptr_t turn = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1);
      if (turn == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          out = std::move(cell.value);
          cell.value = T();
          cell.seq.store(pos + mask_ + 1, std::memory_order_release);
          return true;
        }
      } else if (turn < 0) {
        return false;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

  // Whether no value is queued. Only a hint: pushes and pops may change it at once.
  bool Empty() const {
    return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_relaxed);
  }

 private:
  struct Cell {
    std::atomic<size_t> seq;
    T value;
  };
  std::unique_ptr<Cell[]> cells_;
  size_t mask_ = 0;
  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<size_t> head_{0};
};

}  // namespace utils

#endif  // UTILS_SYNC_BOUNDED_RING_H_
