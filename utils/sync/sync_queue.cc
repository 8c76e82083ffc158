#include "utils/sync/sync_queue.h"

#include <mutex>
#include <utility>

namespace utils {

void SyncQueue::Push(Any value) {
  DLinkNode* node = NewDlinknodeFromPool(std::move(value));
  std::unique_lock<std::shared_mutex> guard(*lock);
  dlist->Append(node);
}

PopResult SyncQueue::Pop() {
  DLinkNode* node;
  {
    std::unique_lock<std::shared_mutex> guard(*lock);
    node = dlist->RemoveFirst();
  }
  if (node == nullptr) return {};
  PopResult result{true, std::exchange(node->Value, Any())};
  node->release2Pool();
  return result;
}

int32_t SyncQueue::Count() const {
  std::shared_lock<std::shared_mutex> guard(*lock);
  return dlist->cnt;
}

SyncQueue NewSyncQueue() {
  SyncQueue queue;
  queue.lock = std::make_unique<std::shared_mutex>();
  queue.dlist = NewDlinklist();
  return queue;
}

}  // namespace utils
