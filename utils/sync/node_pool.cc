#include "utils/sync/node_pool.h"

#include <cstdlib>

#include "utils/core/thread_own.h"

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

namespace {

constexpr int32_t kCacheBatch = 32;

// Empties a node that goes back; its value may be the last hold on an object.
void Clear(DLinkNode* node) {
  node->Value = Any();
  node->tag = 0;
  node->owner = nullptr;
  node->pre = nullptr;
}

// The calling thread's spare nodes, chained through `next`.
struct ThreadNodeCache {
  DLinkNode* head = nullptr;
  int32_t count = 0;

  ~ThreadNodeCache() { nodePool().GiveBackChain(head); }
};

ThreadNodeCache& LocalCache() { return ThreadOwn<ThreadNodeCache>(); }

}  // namespace

DLinkNode* TakePooledNode() {
  ThreadNodeCache& cache = LocalCache();
  if (cache.count == 0) cache.count = nodePool().TakeBatch(cache.head, kCacheBatch);
  if (cache.count == 0) return nodePool().Take();
  DLinkNode* node = cache.head;
  cache.head = node->next;
  --cache.count;
  node->next = nullptr;
  return node;
}

void GiveBackPooledNode(DLinkNode* node) {
  Clear(node);
  ThreadNodeCache& cache = LocalCache();
  node->next = cache.head;
  cache.head = node;
  if (++cache.count < 2 * kCacheBatch) return;
  // Keep one batch, hand the rest to the pool.
  DLinkNode* last = cache.head;
  for (int32_t i = 1; i < kCacheBatch; ++i) last = last->next;
  DLinkNode* surplus = last->next;
  last->next = nullptr;
  cache.count = kCacheBatch;
  nodePool().GiveBackChain(surplus);
}

int32_t NodePool::TakeBatch(DLinkNode*& chain, int32_t max) {
  std::lock_guard<std::mutex> guard(mu_);
  int32_t taken = 0;
  for (; taken < max && free_ != nullptr; ++taken) {
    DLinkNode* node = free_;
    free_ = node->next;
    node->next = chain;
    chain = node;
  }
  freeCnt_ -= taken;
  return taken;
}

void NodePool::GiveBackChain(DLinkNode* chain) {
  {
    std::lock_guard<std::mutex> guard(mu_);
    while (chain != nullptr && freeCnt_ < kMaxFreeNodes) {
      DLinkNode* next = chain->next;
      chain->next = free_;
      free_ = chain;
      ++freeCnt_;
      chain = next;
    }
  }
  while (chain != nullptr) {
    DLinkNode* next = chain->next;
    delete chain;
    chain = next;
  }
}

void NodePool::GiveBack(DLinkNode* node) {
  Clear(node);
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
