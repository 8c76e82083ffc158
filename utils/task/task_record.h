// MultiGroupTaskRec: one task posted to a MultiGroupTask, with its callback and arguments.
#ifndef UTILS_TASK_TASK_RECORD_H_
#define UTILS_TASK_TASK_RECORD_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "utils/core/any.h"
#include "utils/core/error.h"
#include "utils/core/format.h"
#include "utils/task/task_trace.h"

namespace utils {

class MultiGroupTask;
struct MultiGroupTaskRec;
using MultiGroupTaskRecPtr = std::shared_ptr<MultiGroupTaskRec>;
using MultiGroupTaskCb = std::function<void(MultiGroupTaskRec& task)>;

// One posted task. The poster makes it and fills Args and Cb; after posting, the pool and then
// the callback use it. Shared: it lives as long as its last holder. Fields are written by one
// thread at a time (the poster before the post, the worker before the callback).
struct MultiGroupTaskRec {
  Any groupID;          // set by PostTask to the group id it was posted under
  Error err;            // empty, or the stopping error set by the worker
  Values Args;          // the callback's arguments
  Any paramFunc;        // an extra value for the callback's own use
  MultiGroupTaskCb Cb;  // the work; required
  // Where the task was posted from (DebugMode 1) or refused (full queue).
  TaskCallStack CallStack;

  // Runs Cb with this record; under the crash handler while CatchFailures is on, so a failing
  // callback is reported by PanicHandler and CallBack returns normally.
  void CallBack();
};

// A new empty task record. Its memory is recycled: a record let go on a worker thread goes back
// to a cache that posters take from, instead of to the allocator, which a poster and a worker
// would otherwise contend for on every task.
MultiGroupTaskRecPtr NewMultiGroupTaskRec();

// The record of the sign-task feature; kept for the pool's signMap and signGroupMap, which no
// operation here fills.
struct MultiGroupTaskSignRec {
  Any id;
  Any groupid;
  std::function<void(const Values&)> cb;
  MultiGroupTask* ownerPool = nullptr;
  int32_t releaseflag = 0;
};

}  // namespace utils

#endif  // UTILS_TASK_TASK_RECORD_H_
