#include "utils/sync/node_pool.h"

#include <cstdlib>
#include <utility>

#include "utils/core/thread_own.h"
#include "utils/sync/cpu_hints.h"

namespace utils {

namespace {

constexpr int32_t kCacheBatch = 64;

// Empties a node that goes back; its value may be the last hold on an object.
void Clear(DLinkNode* node) {
  node->Value = Any();
  node->tag = 0;
  node->owner = nullptr;
  node->pre = nullptr;
}

DLinkNode* FreshNode() {
  auto* node = new DLinkNode();
  node->poolflag.store(kNodeInPool, std::memory_order_relaxed);
  return node;
}

void DeleteChain(DLinkNode* chain) {
  while (chain != nullptr) delete std::exchange(chain, chain->next);
}

// The calling thread's spare nodes, chained through `next`.
struct ThreadNodeCache {
  DLinkNode* head = nullptr;
  int32_t count = 0;

  ~ThreadNodeCache() { nodePool().GiveBackChain(head, count); }
};

ThreadNodeCache& LocalCache() { return ThreadOwn<ThreadNodeCache>(); }

}  // namespace

DLinkNode* NodePool::Take() {
  int32_t count = 0;
  DLinkNode* node = TakeChain(count);
  if (node == nullptr) return FreshNode();
  GiveBackChain(node->next, count - 1);
  node->next = nullptr;
  return node;
}

void NodePool::GiveBack(DLinkNode* node) {
  Clear(node);
  node->next = nullptr;
  GiveBackChain(node, 1);
}

DLinkNode* NodePool::TakeChain(int32_t& count) {
  std::lock_guard<std::mutex> guard(mu_);
  if (chains_.empty()) {
    count = 0;
    return nullptr;
  }
  const Chain chain = chains_.back();
  chains_.pop_back();
  freeCnt_ -= chain.count;
  count = chain.count;
  return chain.first;
}

void NodePool::GiveBackChain(DLinkNode* chain, int32_t count) {
  if (chain == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (chains_.size() < kMaxChains && freeCnt_ + count <= kMaxFreeNodes) {
      chains_.push_back({chain, count});
      freeCnt_ += count;
      return;
    }
  }
  DeleteChain(chain);
}

void NodePool::Drain() {
  std::lock_guard<std::mutex> guard(mu_);
  for (const Chain& chain : chains_) DeleteChain(chain.first);
  chains_.clear();
  freeCnt_ = 0;
}

DLinkNode* TakePooledNode() {
  ThreadNodeCache& cache = LocalCache();
  if (cache.count == 0) cache.head = nodePool().TakeChain(cache.count);
  if (cache.count == 0) return FreshNode();
  DLinkNode* node = cache.head;
  cache.head = node->next;
  --cache.count;
  node->next = nullptr;
  // Most likely given back on another thread: fetched now, ready for the next take.
  if (cache.head != nullptr) PrefetchForWrite(cache.head, sizeof(DLinkNode));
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
  nodePool().GiveBackChain(surplus, cache.count - kCacheBatch);
  cache.count = kCacheBatch;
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
