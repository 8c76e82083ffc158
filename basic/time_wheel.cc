#include "basic/time_wheel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "platform/thread_start.h"
#include "utils/core/error_output.h"
#include "utils/core/failure.h"
#include "utils/core/format.h"
#include "utils/log/crash.h"
#include "utils/text/date_text.h"

namespace basic {
namespace {

constexpr std::chrono::nanoseconds kMinInterval = std::chrono::milliseconds(2);
constexpr std::chrono::nanoseconds kDefaultInterval = std::chrono::milliseconds(500);
constexpr int64_t kDefaultSlots = 7200;
constexpr int32_t kCachedNowStep = 50'000'000;  // 50 ms in nanoseconds

std::chrono::nanoseconds adjustInterval(std::chrono::nanoseconds interval) {
  return interval < kMinInterval ? kMinInterval : interval;
}

int64_t adjustSlots(int64_t slots) { return slots < 1 ? 1 : slots; }

// Unlinks a list of records one by one, so that a long list never recurses on destruction.
void dropList(std::unique_ptr<slotRecord> head) {
  while (head) head = std::move(head->next);
}

// The cell of CachedNow: nanoseconds since 1970 UTC, 0 for the zero time. An integer, so that a
// reader always sees a whole instant, with no lock and no reference to release.
std::atomic<int64_t>& cachedNowCell() {
  static std::atomic<int64_t> cell{0};
  return cell;
}

// Longer waits are cut to this, so that no instant arithmetic overflows (about a century).
constexpr std::chrono::nanoseconds kMaxWait = std::chrono::hours(24 * 36525);

// The wheel whose worker runs on this thread, if any.
thread_local const TimeWheelWorker* runningWheel = nullptr;

std::atomic<TimeWheelWorker*>& defaultWheelSlot() {
  static std::atomic<TimeWheelWorker*> wheel{nullptr};
  return wheel;
}

// The refresh routine of DefaultTimeWheel. A whole second is a multiple of 50 ms, so cutting the
// part below the second cuts the whole time.
void refreshCachedNow() {
  const utils::Time now = utils::Now();
  cachedNowCell().store(now.UnixNanos() - now.Nanos() % kCachedNowStep, std::memory_order_release);
}

}  // namespace

void WakeSignal::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool WakeSignal::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void WakeSignal::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return closed_; });
}

bool WakeSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_until(lock, deadline, [this] { return closed_; });
}

void StopSignal::Send() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    sent_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_until(lock, deadline, [this] { return sent_; });
}

PeriodicTicker::PeriodicTicker(Clock::time_point start, Clock::duration period)
    : start_(start), period_(period), due_(start + period) {}

void PeriodicTicker::Take(Clock::time_point now) {
  if (now < start_) {
    due_ = start_ + period_;
    return;
  }
  due_ = start_ + ((now - start_) / period_ + 1) * period_;
}

TimeWheelWorker::TimeWheelWorker(std::chrono::nanoseconds interval, int64_t slots, TickFunc tick,
                                 ClockFunc clock)
    : ticker(clock ? clock() : Clock::now(),
             std::chrono::duration_cast<Clock::duration>(adjustInterval(interval))),
      timeslocks(static_cast<size_t>(adjustSlots(slots))),
      slockcount(adjustSlots(slots)),
      maxTimeout(adjustSlots(slots) * adjustInterval(interval)),
      interval(adjustInterval(interval)),
      tkfunc(std::move(tick)),
      clock_(clock ? std::move(clock) : ClockFunc([] { return Clock::now(); })),
      lastVisit_(ticker.Due() -
                 std::chrono::duration_cast<Clock::duration>(adjustInterval(interval))) {}

TimeWheelWorker::~TimeWheelWorker() {
  Stop();
  if (runningWheel == this) {
    // Dropped from its own tick routine: the worker cannot wait for itself. It touches nothing
    // of the wheel once the routine has returned, and ends.
    runningWheel = nullptr;
    worker_.detach();
  }
  std::lock_guard<std::mutex> lock(mutex);
  for (std::unique_ptr<slotRecord>& spare : recordPool) dropList(std::move(spare));
}

std::shared_ptr<WakeSignal> TimeWheelWorker::After(std::chrono::nanoseconds wait) {
  if (wait < std::chrono::nanoseconds::zero()) wait = std::chrono::nanoseconds::zero();
  if (wait > kMaxWait) wait = kMaxWait;
  std::lock_guard<std::mutex> lock(mutex);
  if (stopped_) {
    auto closed = std::make_shared<WakeSignal>();
    closed->Close();
    return closed;
  }
  // The k-th tick from now is due on the grid no earlier than lastVisit_ + k × interval, and
  // runs no earlier than it is due: the first k with lastVisit_ + k × interval >= now + wait.
  const auto since_tick = std::max(Clock::duration::zero(), clock_() - lastVisit_);
  const int64_t span =
      (std::chrono::duration_cast<std::chrono::nanoseconds>(since_tick) + wait).count();
  int64_t visits = span / interval.count();
  if (span % interval.count() > 0) ++visits;
  if (visits < 1) visits = 1;
  return placeRecord(visits);
}

std::shared_ptr<WakeSignal> TimeWheelWorker::placeRecord(int64_t visits) {
  std::unique_ptr<slotRecord> record;
  if (recordPool.empty()) {
    record = std::make_unique<slotRecord>();
  } else {
    record = std::move(recordPool.back());
    recordPool.pop_back();
  }
  // The slot visited on the visits-th tick from now, and how many visits of it that takes.
  const int64_t slot = (curindex + (visits - 1) % slockcount) % slockcount;
  record->wheelCount = (visits - 1) / slockcount + 1;
  record->curWheelIndex = 0;
  record->notifychan = std::make_shared<WakeSignal>();
  std::shared_ptr<WakeSignal> signal = record->notifychan;

  // Every visit of a slot counts each of its records one visit on, so a record's place in the
  // slot's order is fixed by the tick number at which it falls due. It goes after the last record
  // of the slot due at that tick or sooner, found in dueTails_ rather than by walking the slot.
  const std::pair<int64_t, int64_t> key{slot, ticks_ + visits};
  slotRecord* raw = record.get();
  auto after = dueTails_.upper_bound(key);
  if (after != dueTails_.begin() && std::prev(after)->first.first == slot) {
    slotRecord* prev = std::prev(after)->second;
    record->next = std::move(prev->next);
    prev->next = std::move(record);
  } else {
    std::unique_ptr<slotRecord>& head = timeslocks[static_cast<size_t>(slot)];
    record->next = std::move(head);
    head = std::move(record);
  }
  dueTails_[key] = raw;
  return signal;
}

void TimeWheelWorker::freeRecord(std::unique_ptr<slotRecord> record) {
  dropList(std::move(record->next));
  // Closed by tick as soon as the wheel's lock is released, so no two locks are held at once.
  pendingWakes_.push_back(std::move(record->notifychan));
  record->notifychan = nullptr;
  record->wheelCount = 0;
  record->curWheelIndex = 0;
  recordPool.push_back(std::move(record));
}

void TimeWheelWorker::tick() {
  Clock::time_point grid;
  {
    std::lock_guard<std::mutex> lock(mutex);
    grid = lastVisit_ + interval;
  }
  tickAt(grid);
}

void TimeWheelWorker::tickAt(Clock::time_point grid) {
  std::vector<std::shared_ptr<WakeSignal>> woken;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t slot_index = curindex;
    std::unique_ptr<slotRecord>& slot = timeslocks[static_cast<size_t>(curindex)];
    std::unique_ptr<slotRecord> head = std::move(slot);
    while (head) {
      ++head->curWheelIndex;
      if (head->curWheelIndex >= head->wheelCount) {
        std::unique_ptr<slotRecord> rest = std::move(head->next);
        freeRecord(std::move(head));
        head = std::move(rest);
        continue;
      }
      // The records are ordered, so none after the first one not yet due is due either.
      for (slotRecord* r = head->next.get(); r != nullptr; r = r->next.get()) ++r->curWheelIndex;
      break;
    }
    slot = std::move(head);
    ++ticks_;
    // The records released are those of this slot due at this tick or sooner.
    auto first = dueTails_.lower_bound({slot_index, std::numeric_limits<int64_t>::min()});
    auto last = dueTails_.upper_bound({slot_index, ticks_});
    dueTails_.erase(first, last);
    if (grid > lastVisit_) lastVisit_ = grid;
    curindex = (curindex + 1) % slockcount;
    woken.swap(pendingWakes_);
  }
  for (const std::shared_ptr<WakeSignal>& signal : woken) signal->Close();
  if (tkfunc) {
    // A copy: the routine may drop the wheel, and with it tkfunc, while it runs.
    const TickFunc routine = tkfunc;
    routine();
  }
}

void TimeWheelWorker::run() {
  runningWheel = this;
  while (!quitchan.WaitUntil(ticker.Due())) {
    const Clock::time_point grid = ticker.Due();
    ticker.Take(clock_());
    utils::RunProtected([this, grid] { tickAt(grid); });
    // Dropped by its own tick routine: nothing of the wheel is left to touch.
    if (runningWheel != this) return;
  }
  ticker.Stop();
}

void TimeWheelWorker::Stop() {
  quitchan.Send();
  std::vector<std::shared_ptr<WakeSignal>> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped_ = true;
    for (std::unique_ptr<slotRecord>& head : timeslocks) {
      while (head) {
        std::unique_ptr<slotRecord> rest = std::move(head->next);
        freeRecord(std::move(head));
        head = std::move(rest);
      }
    }
    dueTails_.clear();
    waiting.swap(pendingWakes_);
  }
  for (const std::shared_ptr<WakeSignal>& signal : waiting) signal->Close();
  if (runningWheel == this) return;  // the worker ends once its current tick is over
  std::lock_guard<std::mutex> lock(stop_mu_);
  if (worker_.joinable()) worker_.join();
}

std::unique_ptr<TimeWheelWorker> NewTimeWheelWorker(std::chrono::nanoseconds interval,
                                                    int64_t slots, TimeWheelWorker::TickFunc tick,
                                                    TimeWheelWorker::ClockFunc clock) {
  std::unique_ptr<TimeWheelWorker> wheel(
      new TimeWheelWorker(interval, slots, std::move(tick), std::move(clock)));
  TimeWheelWorker* self = wheel.get();
  wheel->worker_ = platform::StartThread([self] { utils::RunProtected([self] { self->run(); }); });
  return wheel;
}

namespace {

std::atomic<bool> initialised{false};

// Makes DefaultTimeWheel once, after InitTimeWheel, on the first call that needs it.
void startDefaultWheel() {
  if (!initialised.load(std::memory_order_acquire)) return;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      // Never destroyed: the wheel lives as long as the process.
      TimeWheelWorker* wheel =
          NewTimeWheelWorker(kDefaultInterval, kDefaultSlots, refreshCachedNow).release();
      defaultWheelSlot().store(wheel);
    } catch (const std::system_error& failure) {
      utils::WriteStderr({utils::Sprintf(
          "InitTimeWheel: Error: cannot start the timing wheel's worker thread: %s\n",
          failure.what())});
    } catch (const std::bad_alloc& failure) {
      // Written without allocating: there is no memory to spare.
      utils::WriteStderr(
          {"InitTimeWheel: Error: cannot make the timing wheel: ", failure.what(), "\n"});
    }
  });
}

}  // namespace

TimeWheelWorker* DefaultTimeWheel() {
  startDefaultWheel();
  return defaultWheelSlot().load();
}

utils::Time CachedNow() {
  startDefaultWheel();
  const int64_t nanos = cachedNowCell().load(std::memory_order_acquire);
  if (nanos == 0) return utils::Time();
  return utils::Time::FromUnixNanos(nanos, utils::Location::Local());
}

void InitTimeWheel() {
  refreshCachedNow();
  initialised.store(true, std::memory_order_release);
}

}  // namespace basic
