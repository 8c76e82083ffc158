/*
 * Checks the list's links, count, cursor and ownership rules, reading its public fields as well as
 * calling its methods. Tests that need nodes mostly add pooled ones through the fixture, and
 * several compare List with Backwards so that a fault in either link direction shows. A test gives
 * back the nodes it has removed, while nodes still in a list are left to that list's destructor.
 */
#include "utils/sync/dlinklist.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace utils {
namespace {

class DLinklistTest : public testing::Test {
 protected:
  // Appends a pooled node holding `value`; the list owns it until removed.
  DLinkNode* Add(DLinklist& list, Any value) {
    DLinkNode* node = NewDlinknodeFromPool(std::move(value));
    list.Append(node);
    return node;
  }
  // The values from the tail back to the head, following `pre`.
  static Values Backwards(const DLinklist& list) {
    Values values;
    // List follows only next, so a wrong pre link would go unnoticed without this walk.
    for (DLinkNode* node = list.tail->pre; node != list.head; node = node->pre) {
      values.push_back(node->Value);
    }
    return values;
  }

  std::unique_ptr<DLinklist> list_ = NewDlinklist();
};

TEST_F(DLinklistTest, NewListHasOnlyLinkedSentinels) {
  DLinklist& l = *list_;
  EXPECT_EQ(l.head, l.fixedHead);
  EXPECT_EQ(l.tail, l.fixedTail);
  EXPECT_EQ(l.cursor, l.head);
  EXPECT_EQ(l.cnt, 0);
  EXPECT_EQ(l.head->next, l.tail);
  EXPECT_EQ(l.tail->pre, l.head);
  EXPECT_EQ(l.head->pre, nullptr);
  EXPECT_EQ(l.tail->next, nullptr);
  EXPECT_EQ(l.head->tag, 255);
  EXPECT_EQ(l.tail->tag, 254);
  EXPECT_EQ(l.head->Value, Any("fixHead"));
  EXPECT_EQ(l.tail->Value, Any("fixTail"));
  // With poolflag 0, release2Pool refuses the sentinels.
  EXPECT_EQ(l.head->poolflag.load(), 0);
  EXPECT_EQ(l.tail->poolflag.load(), 0);
  EXPECT_TRUE(l.List().empty());
  EXPECT_EQ(l.RemoveFirst(), nullptr);
}

TEST_F(DLinklistTest, AppendLinksBothWaysAndRemoveFirstTakesOldest) {
  DLinkNode* a = Add(*list_, "A");
  Add(*list_, 2);
  list_->Append(NewDlinknode(Any()).release());  // not pooled: deleted by the list at its end
  EXPECT_EQ(list_->cnt, 3);
  EXPECT_EQ(a->owner, list_.get());
  EXPECT_EQ(a->tag, 0);
  // The empty value counts as an element like the others: the list goes by nodes, not by what they
  // hold.
  EXPECT_EQ(list_->List(), (Values{"A", 2, Any()}));
  EXPECT_EQ(Backwards(*list_), (Values{Any(), 2, "A"}));

  DLinkNode* first = list_->RemoveFirst();
  ASSERT_EQ(first, a);
  EXPECT_EQ(a->pre, nullptr);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(a->owner, list_.get());  // removal leaves owner, value and poolflag alone
  EXPECT_EQ(a->Value, Any("A"));
  EXPECT_EQ(a->poolflag.load(), kNodeInUse);
  EXPECT_EQ(list_->cnt, 2);
  EXPECT_EQ(list_->List(), (Values{2, Any()}));
  EXPECT_EQ(Backwards(*list_), (Values{Any(), 2}));
  // Once removed, the node is no longer reached by the list's destructor, so the test has to give
  // it back.
  a->release2Pool();
}

TEST_F(DLinklistTest, RemoveAllHandsOverTheNodesAsOneChain) {
  EXPECT_EQ(list_->RemoveAll(), nullptr);
  DLinkNode* a = Add(*list_, "A");
  DLinkNode* b = Add(*list_, "B");
  DLinkNode* c = Add(*list_, "C");
  // Puts the cursor on a node about to be removed, so that RemoveAll has to move it; from the head
  // it would stay put.
  EXPECT_EQ(list_->FetchNext(), a);

  ASSERT_EQ(list_->RemoveAll(), a);
  EXPECT_EQ(a->pre, nullptr);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->pre, a);
  EXPECT_EQ(b->next, c);
  EXPECT_EQ(c->pre, b);
  EXPECT_EQ(c->next, nullptr);
  // The list is empty and whole again, with the cursor past the removed nodes.
  EXPECT_EQ(list_->cnt, 0);
  EXPECT_EQ(list_->cursor, list_->tail);
  EXPECT_EQ(list_->head->next, list_->tail);
  EXPECT_EQ(list_->tail->pre, list_->head);
  // Appending again shows that the sentinels were joined properly: a stale tail->pre would hang
  // the new node onto the removed chain.
  Add(*list_, "D");
  EXPECT_EQ(list_->List(), (Values{"D"}));
  EXPECT_EQ(Backwards(*list_), (Values{"D"}));
  // The loop runs over a copied list of pointers, not along next, which giving a node back
  // overwrites.
  for (DLinkNode* node : {a, b, c}) node->release2Pool();
}

TEST_F(DLinklistTest, RemoveRejectsNodesNotInThisList) {
  Add(*list_, "A");
  DLinkNode* removed = Add(*list_, "R");
  Add(*list_, "B");
  ASSERT_TRUE(list_->Remove(removed));
  // Declared here so that both extra lists outlive the table below; the node left in this one is
  // released when it is destroyed.
  std::unique_ptr<DLinklist> other = NewDlinklist();
  DLinkNode* foreign = Add(*other, "X");
  std::unique_ptr<DLinklist> empty = NewDlinklist();

  struct Case {
    const char* name;
    DLinklist* list;
    DLinkNode* node;
  };
  // Each case fails on a different condition in Remove. The removed node still names list_ as its
  // owner and is caught by its null links; the foreign node is fully linked and only its owner
  // gives it away; the empty list is caught by its count of 0.
  const Case cases[] = {
      {"head sentinel", list_.get(), list_->head}, {"tail sentinel", list_.get(), list_->tail},
      {"already removed", list_.get(), removed},   {"node of another list", list_.get(), foreign},
      {"empty list", empty.get(), foreign},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.list->Remove(c.node)) << c.name;
  }
  EXPECT_EQ(list_->cnt, 2);
  EXPECT_EQ(list_->List(), (Values{"A", "B"}));
  EXPECT_EQ(Backwards(*list_), (Values{"B", "A"}));
  EXPECT_EQ(other->List(), (Values{"X"}));
  // A rejected removal must not take the node over or detach it from its real list.
  EXPECT_EQ(foreign->owner, other.get());
  EXPECT_EQ(empty->cnt, 0);
  removed->release2Pool();
}

TEST_F(DLinklistTest, CursorWalksAndStepsOverRemovedNodes) {
  DLinkNode* a = Add(*list_, "A");
  DLinkNode* b = Add(*list_, "B");
  DLinkNode* c = Add(*list_, "C");
  EXPECT_EQ(list_->FetchNext(), a);
  EXPECT_EQ(list_->FetchNext(), b);

  // Removing another node leaves the cursor; removing the one under it moves it forward.
  ASSERT_TRUE(list_->Remove(a));
  // The cursor was on b when a, behind it, was removed, so it has no reason to move.
  EXPECT_EQ(list_->cursor, b);
  ASSERT_TRUE(list_->Remove(b));
  EXPECT_EQ(list_->cursor, c);

  // The last element under the cursor hands it to the tail sentinel, where it then stays.
  ASSERT_TRUE(list_->Remove(c));
  EXPECT_EQ(list_->cursor, list_->tail);
  // Fetching at the end must not step past the tail, whose next is null.
  EXPECT_EQ(list_->FetchNext(), list_->tail);
  EXPECT_EQ(list_->cnt, 0);
  EXPECT_EQ(list_->head->next, list_->tail);
  EXPECT_EQ(list_->tail->pre, list_->head);
  // Three removals left the test holding all three nodes, so none would be released by the list.
  for (DLinkNode* node : {a, b, c}) node->release2Pool();
}

}  // namespace
}  // namespace utils
