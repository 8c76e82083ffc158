// nodePool: the process-wide cache of free list nodes, so that pushing onto a busy queue does not
// allocate.
#ifndef UTILS_SYNC_NODE_POOL_H_
#define UTILS_SYNC_NODE_POOL_H_

#include <cstdint>
#include <mutex>

#include "utils/sync/dlinklist.h"

namespace utils {

// A locked free list of nodes, bounded by kMaxFreeNodes. Safe for use from any thread; it never
// hands one node to two takers (release2Pool gives a node back at most once).
class NodePool {
 public:
  static constexpr int32_t kMaxFreeNodes = 4096;

  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() { Drain(); }

  // A free node, or a fresh one with an empty value; either way in no list, poolflag 2.
  DLinkNode* Take();
  // Keeps `node` (poolflag already 2) for a later Take, or deletes it when enough are kept. Its
  // value is dropped first. Reached through DLinkNode::release2Pool only.
  void GiveBack(DLinkNode* node);
  // Deletes every kept node.
  void Drain();
  // Moves up to `max` kept nodes into `chain` (linked through `next`); returns how many.
  int32_t TakeBatch(DLinkNode*& chain, int32_t max);
  // Keeps the nodes of `chain` (given back, emptied, linked through `next`), deleting those
  // beyond the bound.
  void GiveBackChain(DLinkNode* chain);

 private:
  std::mutex mu_;
  DLinkNode* free_ = nullptr;  // guarded by mu_; chained through `next`
  int32_t freeCnt_ = 0;        // guarded by mu_
};

// Taking from and giving back to the process-wide pool through a small cache of the calling
// thread, which trades nodes with the pool a batch at a time, so that most pushes and pops take
// no pool lock. A thread's cached nodes go back to the pool when the thread ends.
DLinkNode* TakePooledNode();
void GiveBackPooledNode(DLinkNode* node);

// The process-wide pool. It lives until the process ends, so containers destroyed during exit
// can still give nodes back; its kept nodes are deleted at exit.
NodePool& nodePool();

}  // namespace utils

#endif  // UTILS_SYNC_NODE_POOL_H_
