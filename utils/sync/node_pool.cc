#include "utils/sync/node_pool.h"

#include <cstdlib>

namespace utils {

DLinkNode* NodePool::Take() {
  DLinkNode* node = nullptr;
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (free_ != nullptr) {
      node = free_;
      free_ = node->next;
      --freeCnt_;
    }
  }
  if (node == nullptr) {
    node = new DLinkNode();
    node->poolflag.store(kNodeInPool, std::memory_order_relaxed);
    return node;
  }
  node->next = nullptr;
  return node;
}

void NodePool::GiveBack(DLinkNode* node) {
  // The value may be the last hold on an object; let it go before taking the lock.
  node->Value = Any();
  node->tag = 0;
  node->owner = nullptr;
  node->pre = nullptr;
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (freeCnt_ < kMaxFreeNodes) {
      node->next = free_;
      free_ = node;
      ++freeCnt_;
      return;
    }
  }
  delete node;
}

void NodePool::Drain() {
  DLinkNode* node;
  {
    std::lock_guard<std::mutex> guard(mu_);
    node = free_;
    free_ = nullptr;
    freeCnt_ = 0;
  }
  while (node != nullptr) {
    DLinkNode* next = node->next;
    delete node;
    node = next;
  }
}

NodePool& nodePool() {
  // Never destroyed, so a container destroyed late in exit can still give nodes back (they stay
  // reachable from here); the nodes kept at exit time are deleted by the exit handler.
  static NodePool* const pool = [] {
    auto* made = new NodePool();
    std::atexit([] { nodePool().Drain(); });
    return made;
  }();
  return *pool;
}

}  // namespace utils
