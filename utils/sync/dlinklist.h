// DLinklist: a double-linked list of values between two fixed sentinel nodes, with a walking
// cursor and a count. Not thread-safe: the locked containers of this folder each own one and
// serialise every change to it with their own lock.
#ifndef UTILS_SYNC_DLINKLIST_H_
#define UTILS_SYNC_DLINKLIST_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "utils/core/any.h"
#include "utils/core/format.h"

namespace utils {

class DLinklist;

// Tags of the sentinels; every other node has tag 0.
inline constexpr uint8_t kDLinkHeadTag = 255;
inline constexpr uint8_t kDLinkTailTag = 254;

// poolflag values.
inline constexpr int32_t kNodeNotPooled = 0;  // made directly (the sentinels)
inline constexpr int32_t kNodeInUse = 1;      // taken from nodePool
inline constexpr int32_t kNodeInPool = 2;     // given back to nodePool, or freshly made by it

// One node. Every field but poolflag is guarded by the lock of the container whose list holds
// the node; while the node is free it belongs to nodePool.
struct DLinkNode {
  uint8_t tag = 0;
  DLinklist* owner = nullptr;  // the list it was last appended to; kept on removal
  DLinkNode* pre = nullptr;    // null while in no list
  DLinkNode* next = nullptr;   // null while in no list
  Any Value;
  std::atomic<int32_t> poolflag{kNodeNotPooled};

  // Gives a node taken from nodePool back to it: only the call that turns poolflag from 1 into 2
  // does so, and its value is dropped first. Returns whether this call gave the node back; after
  // true the caller must not touch the node again. Never gives back a sentinel.
  bool release2Pool();
};

// A node holding `value`, tag 0, in no list and not pooled. The caller owns it.
std::unique_ptr<DLinkNode> NewDlinknode(Any value);

// A node from nodePool (poolflag 1) holding `value`. Give it back with release2Pool.
DLinkNode* NewDlinknodeFromPool(Any value);

class DLinklist {
 public:
  DLinklist() = default;
  DLinklist(const DLinklist&) = delete;
  DLinklist& operator=(const DLinklist&) = delete;
  // Pooled nodes still in the list go back to nodePool; other nodes, sentinels included, are
  // deleted.
  ~DLinklist();

  // Links the two sentinels into an empty list and takes ownership of them: head and fixedHead
  // get `fixHead` (tag 255, value "fixHead"), tail and fixedTail `fixTail` (tag 254, value
  // "fixTail"), cursor the head, cnt 0. Called once, by NewDlinklist.
  void init(std::unique_ptr<DLinkNode> fixHead, std::unique_ptr<DLinkNode> fixTail);

  // Links `node` (in no list) just before the tail sentinel and makes this list its owner. The
  // list owns the node until it is removed again.
  void Append(DLinkNode* node);
  // Unlinks `node` from this list and hands it back to the caller; pooled state, owner and value
  // stay as they are. The cursor, when on the node, moves to the next one. Returns false and
  // changes nothing when the list is empty, the node is in no list (sentinels included) or it
  // was last appended to another list.
  bool Remove(DLinkNode* node);
  // Removes and returns the first node; null when the list is empty.
  DLinkNode* RemoveFirst();
  // Removes every node in one step, whatever their number, and returns the first, or null when
  // the list is empty. The removed nodes stay linked to each other, oldest first (`pre` of the
  // first and `next` of the last are null); the cursor, when on one of them, moves to the tail.
  DLinkNode* RemoveAll();
  // The values from first to last.
  Values List() const;
  // Moves the cursor one node forward, unless it already stands on the tail sentinel, and
  // returns the node now under it (the tail sentinel at the end of a walk).
  DLinkNode* FetchNext();

  DLinkNode* head = nullptr;
  DLinkNode* tail = nullptr;
  DLinkNode* fixedHead = nullptr;
  DLinkNode* fixedTail = nullptr;
  DLinkNode* cursor = nullptr;
  int32_t cnt = 0;  // nodes between the sentinels
};

// A new empty list with its two sentinels.
std::unique_ptr<DLinklist> NewDlinklist();

}  // namespace utils

#endif  // UTILS_SYNC_DLINKLIST_H_
