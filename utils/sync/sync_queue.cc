/*
 * Implements the queue as a linked list of pooled nodes under a spin lock, with its length copied
 * to an atomic for Count. Pop unlinks one node, while TakeAll detaches the whole chain and hands
 * it to a TakenValues, which then owns those nodes and returns them to the pool without the
 * queue's lock.
 */
#include "utils/sync/sync_queue.h"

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
  // The node is already unlinked, so this thread alone holds it and can empty and recycle it after
  // unlocking.
  PopResult result{true, std::exchange(node->Value, Any())};
  node->release2Pool();
  return result;
}

TakenValues SyncQueue::TakeAll() {
  TakenValues taken;
  std::unique_lock<RwSpinLock> guard(*lock);
  taken.size_ = dlist->cnt;
  taken.first_ = dlist->RemoveAll();
  count_->store(0, std::memory_order_relaxed);
  return taken;
}

// The source is left empty, so each node is released only once.
TakenValues::TakenValues(TakenValues&& other) noexcept
    : first_(std::exchange(other.first_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TakenValues::~TakenValues() {
  while (first_ != nullptr) {
    // The successor is read before the node is released, since another thread may reuse it at
    // once.
    DLinkNode* node = std::exchange(first_, first_->next);
    node->release2Pool();
  }
}

bool TakenValues::Next(Any& value) {
  if (first_ == nullptr) return false;
  DLinkNode* node = std::exchange(first_, first_->next);
  --size_;
  value = std::move(node->Value);  // the moved-from value is cleared with the node
  node->release2Pool();
  return true;
}

int32_t SyncQueue::Count() const { return count_->load(std::memory_order_relaxed); }

// A default-constructed SyncQueue holds null pointers that its methods dereference, so a usable
// queue has to come from here.
SyncQueue NewSyncQueue() {
  SyncQueue queue;
  queue.lock = std::make_unique<RwSpinLock>();
  queue.dlist = NewDlinklist();
  queue.count_ = std::make_unique<std::atomic<int32_t>>(0);
  return queue;
}

}  // namespace utils
