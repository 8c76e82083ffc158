// Task records: running a task's callback, and their recycled memory.
#include "utils/task/task_record.h"

#include "utils/core/switches.h"
#include "utils/log/crash.h"
#include "utils/sync/recycle_pool.h"

namespace utils {

void MultiGroupTaskRec::CallBack() {
  if (CatchFailures().load(std::memory_order_relaxed)) {
    RunProtected([this] { Cb(*this); });
  } else {
    Cb(*this);
  }
}

MultiGroupTaskRecPtr NewMultiGroupTaskRec() {
  // Default-initialised, not value-initialised: every field has its constructor or initialiser,
  // and the call stack's frame slots, which only a capture fills, are not zeroed on every post.
  return std::allocate_shared_for_overwrite<MultiGroupTaskRec>(
      PooledAllocator<MultiGroupTaskRec>());
}

}  // namespace utils
