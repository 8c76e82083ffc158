/*
 * Links nodes between two sentinels, so that appending and unlinking need no special case for the
 * first or last node. Nodes come either from the pool or straight from NewDlinknode, and poolflag
 * decides at the end whether a node is given back or deleted. Removal clears a node's links, which
 * later calls read as being in no list.
 */
#include "utils/sync/dlinklist.h"

#include <utility>

#include "utils/sync/node_pool.h"

namespace utils {

bool DLinkNode::release2Pool() {
  int32_t expected = kNodeInUse;
  if (!poolflag.compare_exchange_strong(expected, kNodeInPool, std::memory_order_acq_rel)) {
    return false;
  }
  GiveBackPooledNode(this);
  return true;
}

std::unique_ptr<DLinkNode> NewDlinknode(Any value) {
  auto node = std::make_unique<DLinkNode>();
  node->Value = std::move(value);
  return node;
}

DLinkNode* NewDlinknodeFromPool(Any value) {
  DLinkNode* node = TakePooledNode();
  // A node from the pool arrives with poolflag 2. Left so, release2Pool would refuse it.
  node->poolflag.store(kNodeInUse, std::memory_order_relaxed);
  node->Value = std::move(value);
  return node;
}

DLinklist::~DLinklist() {
  // A list on which init was never called has no sentinels and nothing to free.
  if (head == nullptr) return;
  DLinkNode* node = head->next;
  while (node != tail) {
    // Read before the node is released, since it may be reused or deleted right after.
    DLinkNode* next = node->next;
    node->pre = nullptr;
    node->next = nullptr;
    if (!node->release2Pool()) delete node;
    node = next;
  }
  delete fixedHead;
  delete fixedTail;
}

void DLinklist::init(std::unique_ptr<DLinkNode> fixHead, std::unique_ptr<DLinkNode> fixTail) {
  fixedHead = fixHead.release();
  fixedTail = fixTail.release();
  cnt = 0;
  head = fixedHead;
  tail = fixedTail;
  head->next = tail;
  tail->pre = head;
  head->Value = "fixHead";
  head->tag = kDLinkHeadTag;
  tail->Value = "fixTail";
  tail->tag = kDLinkTailTag;
  cursor = head;
}

// New nodes go in before the tail, so FetchNext does not reach them once the cursor rests there.
void DLinklist::Append(DLinkNode* node) {
  DLinkNode* last = tail->pre;
  last->next = node;
  node->pre = last;
  node->next = tail;
  node->owner = this;
  tail->pre = node;
  ++cnt;
}

bool DLinklist::Remove(DLinkNode* node) {
  // The owner outlives removal, so null links are what mark a removed node. Each sentinel has one
  // too: the head's pre and the tail's next.
  if (cnt == 0 || node->next == nullptr || node->pre == nullptr || node->owner != this) {
    return false;
  }
  // Must come before the unlinking, because FetchNext follows node->next, which is cleared below.
  if (node == cursor) FetchNext();
  node->pre->next = node->next;
  node->next->pre = node->pre;
  node->pre = nullptr;
  node->next = nullptr;
  --cnt;
  return true;
}

DLinkNode* DLinklist::RemoveFirst() {
  if (cnt <= 0) return nullptr;
  DLinkNode* first = head->next;
  Remove(first);
  return first;
}

DLinkNode* DLinklist::RemoveAll() {
  if (cnt <= 0) return nullptr;
  DLinkNode* first = head->next;
  DLinkNode* last = tail->pre;
  head->next = tail;
  tail->pre = head;
  first->pre = nullptr;
  last->next = nullptr;
  // A cursor still on the head stays, so that its walk can begin with nodes appended later.
  if (cursor != head) cursor = tail;
  cnt = 0;
  return first;
}

Values DLinklist::List() const {
  Values values;
  values.reserve(static_cast<size_t>(cnt));
  for (const DLinkNode* node = head->next; node != tail; node = node->next) {
    values.push_back(node->Value);
  }
  return values;
}

DLinkNode* DLinklist::FetchNext() {
  if (cursor != tail) cursor = cursor->next;
  return cursor;
}

std::unique_ptr<DLinklist> NewDlinklist() {
  auto list = std::make_unique<DLinklist>();
  list->init(NewDlinknode(Any()), NewDlinknode(Any()));
  return list;
}

}  // namespace utils
