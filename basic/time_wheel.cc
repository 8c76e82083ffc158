#include "basic/time_wheel.h"

#include <atomic>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/thread_start.h"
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

// The cell of CachedNow. Never destroyed: the process-wide worker may still tick while the process
// exits.
std::atomic<std::shared_ptr<const utils::Time>>& cachedNowCell() {
  static auto* cell = new std::atomic<std::shared_ptr<const utils::Time>>();
  return *cell;
}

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
  const int32_t nanos = now.Nanos() - now.Nanos() % kCachedNowStep;
  cachedNowCell().store(std::make_shared<const utils::Time>(
      utils::Time::FromUnix(now.UnixSeconds(), nanos, now.Loc())));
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

TimeWheelWorker::TimeWheelWorker(std::chrono::nanoseconds interval, int64_t slots, TickFunc tick)
    : ticker(PeriodicTicker::Clock::now(),
             std::chrono::duration_cast<PeriodicTicker::Clock::duration>(adjustInterval(interval))),
      timeslocks(static_cast<size_t>(adjustSlots(slots))),
      slockcount(adjustSlots(slots)),
      maxTimeout(adjustSlots(slots) * adjustInterval(interval)),
      interval(adjustInterval(interval)),
      tkfunc(std::move(tick)) {}

TimeWheelWorker::~TimeWheelWorker() {
  Stop();
  std::vector<std::shared_ptr<WakeSignal>> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::unique_ptr<slotRecord>& head : timeslocks) {
      for (slotRecord* r = head.get(); r != nullptr; r = r->next.get()) {
        if (r->notifychan) waiting.push_back(std::move(r->notifychan));
      }
      dropList(std::move(head));
    }
    waiting.insert(waiting.end(), pendingWakes_.begin(), pendingWakes_.end());
    pendingWakes_.clear();
  }
  for (const std::shared_ptr<WakeSignal>& signal : waiting) signal->Close();
}

std::shared_ptr<WakeSignal> TimeWheelWorker::After(std::chrono::nanoseconds wait) {
  int64_t visits = wait.count() / interval.count();
  if (wait.count() % interval.count() > 0) ++visits;
  if (visits < 1) visits = 1;
  std::lock_guard<std::mutex> lock(mutex);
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

  // Keep the slot ordered by remaining visits; a new record goes after those due as soon as it.
  std::unique_ptr<slotRecord>* link = &timeslocks[static_cast<size_t>(slot)];
  while (*link && (*link)->wheelCount - (*link)->curWheelIndex <= record->wheelCount) {
    link = &(*link)->next;
  }
  record->next = std::move(*link);
  *link = std::move(record);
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
  std::vector<std::shared_ptr<WakeSignal>> woken;
  {
    std::lock_guard<std::mutex> lock(mutex);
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
    curindex = (curindex + 1) % slockcount;
    woken.swap(pendingWakes_);
  }
  for (const std::shared_ptr<WakeSignal>& signal : woken) signal->Close();
  if (tkfunc) tkfunc();
}

void TimeWheelWorker::run() {
  runningWheel = this;
  while (!quitchan.WaitUntil(ticker.Due())) {
    ticker.Take(PeriodicTicker::Clock::now());
    utils::RunProtected([this] { tick(); });
  }
  ticker.Stop();
}

void TimeWheelWorker::Stop() {
  quitchan.Send();
  if (runningWheel == this) return;  // the worker ends once its current tick is over
  std::lock_guard<std::mutex> lock(stop_mu_);
  if (worker_.joinable()) worker_.join();
}

std::unique_ptr<TimeWheelWorker> NewTimeWheelWorker(std::chrono::nanoseconds interval,
                                                    int64_t slots, TimeWheelWorker::TickFunc tick) {
  std::unique_ptr<TimeWheelWorker> wheel(new TimeWheelWorker(interval, slots, std::move(tick)));
  TimeWheelWorker* self = wheel.get();
  wheel->worker_ = platform::StartThread([self] { utils::RunProtected([self] { self->run(); }); });
  return wheel;
}

TimeWheelWorker* DefaultTimeWheel() { return defaultWheelSlot().load(); }

utils::Time CachedNow() {
  std::shared_ptr<const utils::Time> now = cachedNowCell().load();
  return now ? *now : utils::Time();
}

void InitTimeWheel() {
  static std::once_flag once;
  std::call_once(once, [] {
    refreshCachedNow();
    try {
      // Never destroyed: the wheel lives as long as the process.
      TimeWheelWorker* wheel =
          NewTimeWheelWorker(kDefaultInterval, kDefaultSlots, refreshCachedNow).release();
      defaultWheelSlot().store(wheel);
    } catch (const std::system_error& failure) {
      utils::Fprintf(stderr,
                     "InitTimeWheel: Error: cannot start the timing wheel's worker thread: %s\n",
                     failure.what());
    }
  });
}

}  // namespace basic
