#include "utils/sync/recycle_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"

namespace utils {
namespace {

// Two record types of one shape, made through the pool as the task pool and the logger make theirs.
struct PooledRecordOfTheTaskKind {
  char payload[48] = {};
};
struct PooledRecordOfTheLogKind {
  char payload[48] = {};
};

template <typename Record>
std::shared_ptr<Record> MakePooled() {
  return std::allocate_shared<Record>(PooledAllocator<Record>());
}

TEST(PooledAllocatorTest, ABlockLetGoIsTakenAgainByAnObjectOfTheSameShape) {
  const void* first = nullptr;
  {
    std::shared_ptr<PooledRecordOfTheTaskKind> task = MakePooled<PooledRecordOfTheTaskKind>();
    first = task.get();
  }
  std::shared_ptr<PooledRecordOfTheLogKind> log = MakePooled<PooledRecordOfTheLogKind>();
  EXPECT_EQ(static_cast<const void*>(log.get()), first);
}

__attribute__((noinline)) std::string TraceBesidePooledRecords() {
  std::shared_ptr<PooledRecordOfTheTaskKind> record = MakePooled<PooledRecordOfTheTaskKind>();
  return platform::StackTrace();
}

// The pool's types go into the program's debug information; names of over 2000 characters there
// make Wine's DbgHelp fault while it names any frame, so a program that pools control blocks
// must still have its stacks named.
TEST(PooledAllocatorTest, StacksAreStillNamedInAProgramThatPoolsControlBlocks) {
  const std::string trace = TraceBesidePooledRecords();
  EXPECT_NE(trace.find("TraceBesidePooledRecords"), std::string::npos) << trace;
}

}  // namespace
}  // namespace utils
