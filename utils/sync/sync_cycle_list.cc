/*
 * Implements the bounded list over a linked list of pooled nodes, each holding a shared, immutable
 * entry. Push links a node and then trims; trimming and RemoveFirst both go through
 * removeFirstAbove, which holds the lock only to unlink. Callbacks run after the lock is released.
 */
#include "utils/sync/sync_cycle_list.h"

#include <mutex>
#include <utility>

namespace utils {
namespace {

// The entry a node holds.
std::shared_ptr<const Values> entryOf(const Any& value) { return value.As<const Values>(); }

}  // namespace

void SyncCycleList::ConfigMaxSize(int32_t size) { max_size.store(size, std::memory_order_relaxed); }

void SyncCycleList::Push(Values values) {
  DLinkNode* node = NewDlinknodeFromPool(Any(std::make_shared<const Values>(std::move(values))));
  {
    std::unique_lock<platform::SharedMutex> guard(lock);
    dlist->Append(node);
  }
  checkTrim();
}

void SyncCycleList::checkTrim() {
  const int32_t bound = max_size.load(std::memory_order_relaxed);
  if (bound <= 0) return;
  while (removeFirstAbove(bound) != nullptr) {
  }
}

RemoveFirstResult SyncCycleList::RemoveFirst() {
  std::shared_ptr<const Values> entry = removeFirstAbove(0);
  // Null means the list was empty; an entry pushed with no values is still a non-null pointer and
  // counts as removed.
  if (entry == nullptr) return {};
  return {true, *entry};
}

std::shared_ptr<const Values> SyncCycleList::removeFirstAbove(int32_t over) {
  DLinkNode* node = nullptr;
  {
    std::unique_lock<platform::SharedMutex> guard(lock);
    if (dlist->cnt > over) node = dlist->RemoveFirst();
  }
  if (node == nullptr) return nullptr;
  std::shared_ptr<const Values> entry = entryOf(node->Value);
  // The entry is held by its own pointer first, because giving the node back drops the node's
  // value.
  node->release2Pool();
  if (OnRemoveEvent) OnRemoveEvent(*entry);
  return entry;
}

int SyncCycleList::Range(const std::function<bool(const Values&)>& visitor) {
  Values snapshot;
  {
    std::shared_lock<platform::SharedMutex> guard(lock);
    snapshot = dlist->List();
  }
  int calls = 0;
  for (const Any& value : snapshot) {
    ++calls;
    if (!visitor(*entryOf(value))) break;
  }
  return calls;
}

std::unique_ptr<SyncCycleList> NewSyncCycleList() {
  auto list = std::make_unique<SyncCycleList>();
  list->dlist = NewDlinklist();
  return list;
}

}  // namespace utils
