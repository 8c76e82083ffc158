#include "utils/sync/sync_queue.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

namespace utils {

void SyncQueue::Push(Any value) {
  DLinkNode* node = NewDlinknodeFromPool(std::move(value));
  std::unique_lock<RwSpinLock> guard(*lock);
  dlist->Append(node);
  count_->store(dlist->cnt, std::memory_order_relaxed);
}

PopResult SyncQueue::Pop() {
  DLinkNode* node;
  {
    std::unique_lock<RwSpinLock> guard(*lock);
    node = dlist->RemoveFirst();
    count_->store(dlist->cnt, std::memory_order_relaxed);
  }
  if (node == nullptr) return {};
  PopResult result{true, std::exchange(node->Value, Any())};
  node->release2Pool();
  return result;
}

size_t SyncQueue::PopBatch(Values& out, size_t max) {
  DLinkNode* taken[256];
  size_t n = 0;
  max = std::min(max, std::size(taken));
  {
    std::unique_lock<RwSpinLock> guard(*lock);
    while (n < max && (taken[n] = dlist->RemoveFirst()) != nullptr) ++n;
    count_->store(dlist->cnt, std::memory_order_relaxed);
  }
  for (size_t i = 0; i < n; ++i) {
    out.push_back(std::exchange(taken[i]->Value, Any()));
    taken[i]->release2Pool();
  }
  return n;
}

int32_t SyncQueue::Count() const { return count_->load(std::memory_order_relaxed); }

SyncQueue NewSyncQueue() {
  SyncQueue queue;
  queue.lock = std::make_unique<RwSpinLock>();
  queue.dlist = NewDlinklist();
  queue.count_ = std::make_unique<std::atomic<int32_t>>(0);
  return queue;
}

}  // namespace utils
