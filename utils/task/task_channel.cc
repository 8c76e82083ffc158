// The channel of one group, and the cache of fresh channels.
#include "utils/task/task_channel.h"

#include "utils/core/error_output.h"
#include "utils/core/utf8.h"
#include "utils/task/task_internal.h"
#include "utils/text/json_builder.h"

namespace utils {
namespace {

using task_internal::debugOn;
using task_internal::threadId;

}  // namespace

template <typename... Args>
void multi_group_task_channel::trace(std::string_view format, const Args&... args) {
  // Lines are formatted only when they will be kept, but the caller's arguments are evaluated
  // either way.
  if (entryInfo == nullptr || !debugOn()) return;
  entryInfo->Push(Values{Any(Sprintf(format, args...))});
}

Error multi_group_task_channel::Push(const MultiGroupTaskRecPtr& task) {
  if (state.load() != 0) {
    push_err_n.fetch_add(1);
    return Errorf(ErrorKind::kQueueClosing, "队列[%v]被标记为不可用,请重新进行压入！", id);
  }
  // Reserving first keeps concurrent pushes within the bound. With a maximum of 2 and one task
  // waiting, the first push gets 1 + 1 = 2 and is accepted; the next gets 3 and gives its place
  // back below. Until it does, the extra place counts against other pushes too.
  if (queue_size.fetch_add(1) + 1 <= max_queue_size) {
    // A cleaner may have marked the channel between the first test and the reservation; it sees
    // the reservation or this test sees its mark, so no accepted task is left in a dropped channel.
    if (state.load() != 0) {
      queue_size.fetch_sub(1);
      push_err_n.fetch_add(1);
      return Errorf(ErrorKind::kQueueClosing, "队列[%v]被标记为不可用,请重新进行压入！", id);
    }
    push_cnt.fetch_add(1, std::memory_order_relaxed);
    dataQueue.Push(Any(task));
    last_push_T.StoreCoarseNow();
    last_push_task.store(task);
    return Error();
  }
  queue_size.fetch_sub(1);
  push_err_n.fetch_add(1);
  if (task->CallStack.empty()) task->CallStack.Capture(false);
  last_push_fail_task.store(task);
  return Errorf(ErrorKind::kQueueFull, "队列[%v]超过堆积数量[%d]！", id, max_queue_size);
}

MultiGroupTaskRecPtr multi_group_task_channel::Pop() {
  PopResult popped = dataQueue.Pop();
  // This can happen while queue_size is positive, because Push reserves its place before it
  // enqueues and TakeAll leaves the places of taken tasks counted. Callers must handle null even
  // after a successful tryBeginWork.
  if (!popped.taken) return nullptr;
  queue_size.fetch_sub(1);
  last_pop_T.StoreCoarseNow();
  return popped.value.As<MultiGroupTaskRec>();
}

TakenValues multi_group_task_channel::TakeAll() { return dataQueue.TakeAll(); }

void multi_group_task_channel::Started(int32_t n) {
  queue_size.fetch_sub(n);
  last_pop_T.StoreCoarseNow();
}

bool multi_group_task_channel::tryBeginWork() {
  if (queue_size.load() <= 0) return false;
  // Without a limit the workers are still counted, since endWork and tryMarkCleanup depend on the
  // number.
  if (work_max_cnt == 0) {
    const int32_t now = task_current_work_cnt.fetch_add(1) + 1;
    trace("+[%d]tryBeginWork :%d (%d)", threadId(), now, task_current_work_cnt.load());
    return true;
  }
  // This test only spares a full channel the add and its undo; the add decides. With a limit of 1,
  // two workers may both read 0 here, then get 1 and 2 from the add, and the second withdraws.
  if (task_current_work_cnt.load() >= work_max_cnt) return false;
  const int32_t now = task_current_work_cnt.fetch_add(1) + 1;
  trace("+[%d]tryBeginWork :%d (%d)", threadId(), now, task_current_work_cnt.load());
  if (now <= work_max_cnt) return true;
  task_current_work_cnt.fetch_sub(1);
  trace("-[%d]tryBeginWork fail :%d (%d)", threadId(), now, task_current_work_cnt.load());
  return false;
}

bool multi_group_task_channel::endWork() {
  // This separate load serves the trace line alone and may be out of date by the next line.
  // Decisions use the result of fetch_sub.
  const int32_t before = task_current_work_cnt.load();
  const int32_t after = task_current_work_cnt.fetch_sub(1) - 1;
  trace("-[%d]endWork : %d -> %d (%d)", threadId(), before, after, task_current_work_cnt.load());
  // The idle time that tryMarkCleanup measures starts when the last worker leaves.
  if (after == 0) last_activity.StoreNow();
  if (after >= 0) return true;
  if (debugOn()) {
    std::string lines;
    if (entryInfo != nullptr) {
      entryInfo->Range([&](const Values& entry) {
        lines += SprintValues(entry);
        lines += "\r\n";
        return true;
      });
    }
    WriteStderr({Sprintf("[BUG][%v]endWork cnt err:%d, (%d), debuginfo \n %s\r\n", id, after,
                         task_current_work_cnt.load(), lines)});
  } else {
    WriteStderr({Sprintf("[BUG][%v]endWork cnt err:%d, (%d)\r\n", id, after,
                         task_current_work_cnt.load())});
  }
  return true;
}

bool multi_group_task_channel::tryMarkCleanup(double timeout_secs) {
  if (queue_size.load() >= 1 || task_current_work_cnt.load() >= 1) return false;
  if (last_activity.IsZero()) return false;
  int32_t usable = 0;
  // The exchange succeeds only from 0, so of several cleaners just one can mark the channel.
  if (last_activity.SecondsAgo() > timeout_secs && state.compare_exchange_strong(usable, 1)) {
    // Push raises queue_size and then reads state, while this side sets state and then reads
    // queue_size. Both use sequentially consistent atomics, so at least one sees the other. If a
    // reservation shows up here the mark is withdrawn, though pushes that met it meanwhile have
    // been refused.
    if (queue_size.load() < 1) return true;
    state.store(0);
  }
  return false;
}

std::string multi_group_task_channel::String() const {
  JSONBuilder b;
  b.ObjectBegin();
  std::string shown = ValueText(id);
  // The prefix length goes to resize, which counts bytes, so it has to be a byte length even
  // though the limit is in characters.
  shown.resize(Utf8LenientPrefix(shown, 32));
  if (!shown.empty()) {
    b.Add("id", shown);
    b.Spliter();
  }
  // The counters are loaded one after another, so under load the figures may not belong to a
  // single moment.
  b.AddValues({"current-work-n", task_current_work_cnt.load(), "max-allow-work-n", work_max_cnt,
               "remain", queue_size.load(), "push-err-n", push_err_n.load()});
  b.ObjectEnd();
  return b.String();
}

// ---- channel cache ----

MultiGroupTaskChannelPtr MultiGroupTaskChannelPool::Get() {
  MultiGroupTaskChannelPtr channel = free_.Take();
  // New has to be set by now, because calling an empty std::function throws.
  return channel ? channel : New();
}

void MultiGroupTaskChannelPool::Put(MultiGroupTaskChannelPtr channel) {
  // No field is reset here, so a later Get may hand the channel out with whatever it still
  // carries.
  free_.GiveBack(std::move(channel));
}

}  // namespace utils
