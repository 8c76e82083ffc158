// nodePool: the process-wide cache of free list nodes, so that pushing onto a busy queue does not
// allocate.
#ifndef UTILS_SYNC_NODE_POOL_H_
#define UTILS_SYNC_NODE_POOL_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "utils/sync/dlinklist.h"

namespace utils {

// A locked store of free nodes, kept as whole chains so that a chain goes in or out in one step
// however long it is; bounded by kMaxFreeNodes nodes. Safe for use from any thread; it never
// hands one node to two takers (release2Pool gives a node back at most once).
//
// It stands apart from ObjectPool, which keeps single owned objects bounded by their number: what
// comes and goes here is a chain of any length, linked through the nodes' own `next` fields and
// owned by no handle, and the bound that matters is the number of nodes, not of chains. Holding
// chains in an ObjectPool would take a handle that owns a chain and a pool that weighs what it
// keeps, a second bound for every other cache for the sake of this one.
class NodePool {
 public:
  // 4096 nodes refill the caches of many threads (each keeps up to two batches of 64) after a
  // burst of pushes; more would stay resident after the burst for nothing.
  static constexpr int32_t kMaxFreeNodes = 4096;
  // Chains come back a batch (64) or a thread's cache (up to 127) at a time, so 4096 nodes fill
  // about 64 of them; 256 leaves room for short chains, and the list of chains never reallocates.
  static constexpr size_t kMaxChains = 256;

  NodePool() { chains_.reserve(kMaxChains); }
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
  // Takes one kept chain whole (linked through `next`) and sets `count` to its length; null and
  // 0 when none is kept.
  DLinkNode* TakeChain(int32_t& count);
  // Keeps `chain`, `count` nodes given back, emptied and linked through `next`, or deletes them
  // when the pool holds enough.
  void GiveBackChain(DLinkNode* chain, int32_t count);

 private:
  struct Chain {
    DLinkNode* first;
    int32_t count;
  };
  std::mutex mu_;
  std::vector<Chain> chains_;  // guarded by mu_; never grows past kMaxChains, so never allocates
  int32_t freeCnt_ = 0;        // guarded by mu_; nodes in chains_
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
