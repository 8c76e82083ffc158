#include "basic/time_wheel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_start.h"
#include "testsupport/run_program.h"
#include "utils/core/failure.h"
#include "utils/text/date_text.h"

namespace basic {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr auto kDeadline = seconds(10);

// Counts the runs of a tick routine and lets a test wait for a number of them.
class TickCounter {
 public:
  TimeWheelWorker::TickFunc Routine() {
    return [this] {
      std::lock_guard<std::mutex> lock(mu_);
      ++count_;
      cv_.notify_all();
    };
  }
  // True when the routine has run at least `n` times before the deadline.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return count_ >= n; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// A clock that stands still until the test moves it; wheels driven by hand read it, so that the
// time between a tick and a placement is exactly what the test says.
class ManualClock {
 public:
  TimeWheelWorker::ClockFunc Func() {
    return [this] { return steady_clock::time_point(steady_clock::duration(now_.load())); };
  }
  steady_clock::time_point Now() const {
    return steady_clock::time_point(steady_clock::duration(now_.load()));
  }
  void Advance(steady_clock::duration d) { now_ += d.count(); }

 private:
  std::atomic<steady_clock::rep> now_{steady_clock::now().time_since_epoch().count()};
};

// Remaining visits of the records in one slot, head first.
std::vector<int64_t> SlotRemaining(TimeWheelWorker& wheel, int64_t slot) {
  std::lock_guard<std::mutex> lock(wheel.mutex);
  std::vector<int64_t> out;
  for (slotRecord* r = wheel.timeslocks[slot].get(); r != nullptr; r = r->next.get()) {
    out.push_back(r->wheelCount - r->curWheelIndex);
  }
  return out;
}

TEST(TimeWheelTest, IntervalFloorSlotsAndMaxTimeout) {
  struct Case {
    nanoseconds interval;
    int64_t slots;
    nanoseconds want_interval;
    int64_t want_slots;
    nanoseconds want_max;
  };
  const Case cases[] = {
      {milliseconds(1), 5, milliseconds(2), 5, milliseconds(10)},
      {nanoseconds(0), 1, milliseconds(2), 1, milliseconds(2)},
      {nanoseconds(1999999), 3, milliseconds(2), 3, milliseconds(6)},
      {hours(1), 0, hours(1), 1, hours(1)},
      {milliseconds(500), 7200, milliseconds(500), 7200, seconds(3600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interval.count() << " ns, " << c.slots << " slots");
    auto wheel = NewTimeWheelWorker(c.interval, c.slots, nullptr);
    EXPECT_EQ(wheel->interval, c.want_interval);
    EXPECT_EQ(wheel->slockcount, c.want_slots);
    EXPECT_EQ(wheel->timeslocks.size(), static_cast<size_t>(c.want_slots));
    EXPECT_EQ(wheel->maxTimeout, c.want_max);
  }
}

TEST(TimeWheelTest, EmptyTicksAdvanceAroundTheRingAndRunTheRoutine) {
  TickCounter ticks;
  // An hour's interval: the real timer never fires during the test.
  auto wheel = NewTimeWheelWorker(hours(1), 7200, ticks.Routine());
  {
    std::lock_guard<std::mutex> lock(wheel->mutex);
    EXPECT_EQ(wheel->curindex, 0);
  }
  wheel->tick();
  EXPECT_EQ(ticks.Count(), 1);
  {
    std::lock_guard<std::mutex> lock(wheel->mutex);
    EXPECT_EQ(wheel->curindex, 1);
  }
  for (int i = 1; i < 7199; ++i) wheel->tick();
  {
    std::lock_guard<std::mutex> lock(wheel->mutex);
    EXPECT_EQ(wheel->curindex, 7199);
  }
  wheel->tick();  // visits slot 7199
  std::lock_guard<std::mutex> lock(wheel->mutex);
  EXPECT_EQ(wheel->curindex, 0);
  EXPECT_EQ(ticks.Count(), 7200);
}

TEST(TimeWheelTest, SlotWalkReleasesDueRecordsAndCountsTheRest) {
  ManualClock clock;
  auto wheel = NewTimeWheelWorker(hours(1), 4, nullptr, clock.Func());
  // Nine ticks from now is the third visit of slot 0; one tick is its first visit. Placed in
  // the opposite order, the slot still lists the sooner record first.
  std::shared_ptr<WakeSignal> late = wheel->After(hours(9));
  std::shared_ptr<WakeSignal> soon = wheel->After(hours(1) - nanoseconds(1));
  EXPECT_EQ(SlotRemaining(*wheel, 0), (std::vector<int64_t>{1, 3}));

  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (soon->WaitUntil(steady_clock::now() + kDeadline)) ++woken;
    });
  }
  wheel->tick();  // first visit of slot 0
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_TRUE(soon->Closed());
  EXPECT_FALSE(late->Closed());
  {
    std::lock_guard<std::mutex> lock(wheel->mutex);
    const slotRecord* head = wheel->timeslocks[0].get();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->curWheelIndex, 1);
    EXPECT_EQ(head->wheelCount, 3);
    EXPECT_EQ(head->next, nullptr);
    // The released record is recycled empty.
    ASSERT_EQ(wheel->recordPool.size(), 1u);
    const slotRecord& spare = *wheel->recordPool[0];
    EXPECT_EQ(spare.notifychan, nullptr);
    EXPECT_EQ(spare.next, nullptr);
    EXPECT_EQ(spare.wheelCount, 0);
    EXPECT_EQ(spare.curWheelIndex, 0);
  }

  for (int i = 0; i < 4; ++i) wheel->tick();  // slots 1, 2, 3, then the second visit of 0
  EXPECT_FALSE(late->Closed());
  EXPECT_EQ(SlotRemaining(*wheel, 0), (std::vector<int64_t>{1}));
  for (int i = 0; i < 3; ++i) wheel->tick();
  EXPECT_FALSE(late->Closed());
  wheel->tick();  // third visit of slot 0
  EXPECT_TRUE(late->Closed());
  EXPECT_TRUE(SlotRemaining(*wheel, 0).empty());

  // A new record takes a spare one from the pool.
  clock.Advance(hours(9));  // the clock where the ticks above were due
  std::shared_ptr<WakeSignal> next = wheel->After(hours(2));
  std::lock_guard<std::mutex> lock(wheel->mutex);
  EXPECT_EQ(wheel->recordPool.size(), 1u);   // two spares, one taken again
  EXPECT_NE(wheel->timeslocks[2], nullptr);  // curindex is 1: two ticks from now is slot 2
}

TEST(TimeWheelTest, WalkStopsAtTheFirstRecordNotDue) {
  ManualClock clock;
  auto wheel = NewTimeWheelWorker(hours(1), 2, nullptr, clock.Func());
  // Waits of 1, 1, 5 and 3 ticks, all in slot 0: one, one, three and two visits.
  std::shared_ptr<WakeSignal> a = wheel->After(hours(1));
  std::shared_ptr<WakeSignal> b = wheel->After(hours(1));
  std::shared_ptr<WakeSignal> c = wheel->After(hours(5));
  std::shared_ptr<WakeSignal> d = wheel->After(hours(3));
  EXPECT_EQ(SlotRemaining(*wheel, 0), (std::vector<int64_t>{1, 1, 2, 3}));
  wheel->tick();
  EXPECT_TRUE(a->Closed());
  EXPECT_TRUE(b->Closed());
  EXPECT_FALSE(c->Closed());
  EXPECT_FALSE(d->Closed());
  EXPECT_EQ(SlotRemaining(*wheel, 0), (std::vector<int64_t>{1, 2}));
  wheel->tick();
  wheel->tick();
  EXPECT_TRUE(d->Closed());
  EXPECT_FALSE(c->Closed());
  EXPECT_EQ(SlotRemaining(*wheel, 0), (std::vector<int64_t>{1}));
}

TEST(TimeWheelTest, TickerKeepsAtMostOneTickPending) {
  const auto start = PeriodicTicker::Clock::time_point{} + hours(1);
  const auto period = milliseconds(10);
  PeriodicTicker ticker(start, period);
  EXPECT_EQ(ticker.Due(), start + period);
  // Taken on time: the next tick is one period later.
  ticker.Take(start + period);
  EXPECT_EQ(ticker.Due(), start + 2 * period);
  // The owner comes back 3.5 periods late: one tick is pending (due in the past), the ticks
  // that fell due meanwhile are dropped, and the next regular one is on the grid after it.
  const auto late = start + milliseconds(55);
  EXPECT_LE(ticker.Due(), late);
  ticker.Take(late);
  EXPECT_EQ(ticker.Due(), start + 6 * period);
  EXPECT_FALSE(ticker.Stopped());
}

TEST(TimeWheelTest, RealTimerTicksAndWakesWaiters) {
  TickCounter ticks;
  auto wheel = NewTimeWheelWorker(milliseconds(1), 3, ticks.Routine());
  EXPECT_TRUE(ticks.WaitFor(5));
  std::shared_ptr<WakeSignal> signal = wheel->After(milliseconds(5));
  EXPECT_TRUE(signal->WaitUntil(steady_clock::now() + kDeadline));
}

TEST(TimeWheelTest, StopFromTheTickRoutineEndsTheWorker) {
  std::atomic<TimeWheelWorker*> self{nullptr};
  std::atomic<int> runs{0};
  std::atomic<bool> stopped{false};
  std::mutex mu;
  std::condition_variable cv;
  auto wheel = NewTimeWheelWorker(milliseconds(2), 1, [&] {
    ++runs;
    if (TimeWheelWorker* w = self.load()) {
      w->Stop();
      std::lock_guard<std::mutex> lock(mu);
      stopped = true;
      cv.notify_all();
    }
  });
  self = wheel.get();
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return stopped.load(); }));
  }
  const int at_stop = runs.load();
  wheel->Stop();  // joins the worker, which ticks no more
  EXPECT_EQ(runs.load(), at_stop);
  wheel->Stop();  // a second stop does nothing
}

TEST(TimeWheelTest, DestroyingAWheelWakesWaitersOfRecordsLeftOnIt) {
  std::shared_ptr<WakeSignal> signal;
  {
    auto wheel = NewTimeWheelWorker(hours(1), 8, nullptr);
    signal = wheel->After(hours(3));
  }
  EXPECT_TRUE(signal->Closed());
}

TEST(TimeWheelTest, StopWakesEveryWaiterAndAfterOnAStoppedWheelIsClosed) {
  auto wheel = NewTimeWheelWorker(hours(1), 8, nullptr);
  std::vector<std::shared_ptr<WakeSignal>> signals;
  for (int h : {1, 3, 3, 20}) signals.push_back(wheel->After(hours(h)));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (const auto& signal : signals) {
    waiters.emplace_back([&, signal] {
      if (signal->WaitUntil(steady_clock::now() + kDeadline)) ++woken;
    });
  }
  wheel->Stop();  // the wheel itself stays alive: its waiters must not wait for its end
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  std::shared_ptr<WakeSignal> late = wheel->After(hours(1));
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(late->Closed());
  for (int64_t slot = 0; slot < 8; ++slot) EXPECT_TRUE(SlotRemaining(*wheel, slot).empty());
}

// A timer is a timeout: it closes on the first tick at least `wait` after the call, counted from
// the call and not from the last tick.
TEST(TimeWheelTest, AfterCountsFromTheCallNeverEarlyAndAtMostOneIntervalLate) {
  struct Case {
    nanoseconds since_tick;  // clock advance after the last tick, before After
    nanoseconds wait;
    int want_ticks;  // the tick, counted from the call, that closes the signal
  };
  const Case cases[] = {
      {milliseconds(0), hours(2), 2},
      {milliseconds(0), nanoseconds(0), 1},
      {milliseconds(0), nanoseconds(1), 1},
      {milliseconds(1), hours(1), 2},
      {minutes(51), hours(2), 3},  // the old count woke it after 69 minutes
      {minutes(59), nanoseconds(0), 1},
      {minutes(30), hours(7), 8},  // past one trip around the ring of 4 slots
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.since_tick.count() << " ns after a tick, wait " << c.wait.count() << " ns");
    ManualClock clock;
    auto wheel = NewTimeWheelWorker(hours(1), 4, nullptr, clock.Func());
    wheel->tick();  // the last tick before the call is due at start + 1 h
    clock.Advance(hours(1) + c.since_tick);
    const steady_clock::time_point called = clock.Now();
    std::shared_ptr<WakeSignal> signal = wheel->After(c.wait);
    const steady_clock::time_point last_tick = called - c.since_tick;
    int ticks = 0;
    while (!signal->Closed() && ticks < 20) {
      ++ticks;
      wheel->tick();
      const steady_clock::time_point due = last_tick + ticks * hours(1);
      if (signal->Closed()) {
        EXPECT_GE(due, called + c.wait) << "closed early";
        EXPECT_LE(due, called + c.wait + hours(1)) << "closed more than an interval late";
      }
    }
    EXPECT_EQ(ticks, c.want_ticks);
  }
}

// The same with the real clock and worker: no signal is ever seen closed before its wait.
TEST(TimeWheelTest, RealTimersNeverCloseEarly) {
  auto wheel = NewTimeWheelWorker(milliseconds(4), 16, nullptr);
  struct Timer {
    steady_clock::time_point due;
    std::shared_ptr<WakeSignal> signal;
  };
  std::vector<Timer> timers;
  for (int i = 0; i < 24; ++i) {
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(1300));  // off the grid
    const nanoseconds wait = std::chrono::microseconds(1000 + 997 * i);
    const steady_clock::time_point called = steady_clock::now();
    timers.push_back({called + wait, wheel->After(wait)});
  }
  const steady_clock::time_point deadline = steady_clock::now() + kDeadline;
  size_t open = timers.size();
  while (open > 0 && steady_clock::now() < deadline) {
    open = 0;
    for (const Timer& t : timers) {
      const steady_clock::time_point before = steady_clock::now();
      if (t.signal->Closed()) {
        EXPECT_GE(before, t.due) << "closed early";
      } else {
        ++open;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(open, 0u);
}

// Many records with equal and mixed waits in the same slots: each closes exactly on its tick.
TEST(TimeWheelTest, ManyRecordsInOneSlotKeepTheirOrder) {
  ManualClock clock;
  auto wheel = NewTimeWheelWorker(hours(1), 3, nullptr, clock.Func());
  struct Placed {
    int ticks;
    std::shared_ptr<WakeSignal> signal;
  };
  std::vector<Placed> placed;
  // Waits of 1 to 12 ticks, several of each, placed in a scrambled order and between ticks.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 60; ++i) {
      const int ticks = 1 + (i * 7 + round * 5) % 12;
      placed.push_back({ticks + round, wheel->After(ticks * hours(1))});
    }
    wheel->tick();
    clock.Advance(hours(1));
  }
  for (int done = 3; done <= 16; ++done) {  // ticks done so far
    for (const Placed& p : placed) {
      ASSERT_EQ(p.signal->Closed(), p.ticks <= done) << "due at tick " << p.ticks << ", " << done;
    }
    for (int64_t slot = 0; slot < 3; ++slot) {
      std::vector<int64_t> remaining = SlotRemaining(*wheel, slot);
      EXPECT_TRUE(std::is_sorted(remaining.begin(), remaining.end()));
    }
    wheel->tick();
  }
}

// A tick routine that drops the wheel's last owner: the worker cannot join itself.
TEST(TimeWheelTest, WheelDroppedFromItsOwnTickRoutine) {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<TimeWheelWorker> owner;
  bool dropped = false;
  std::shared_ptr<WakeSignal> signal;
  {
    std::lock_guard<std::mutex> lock(mu);
    owner = NewTimeWheelWorker(milliseconds(2), 4, [&] {
      std::shared_ptr<TimeWheelWorker> last;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!owner) return;
        last = std::move(owner);
      }
      last.reset();  // the destructor runs here, on the wheel's own worker
      std::lock_guard<std::mutex> lock(mu);
      dropped = true;
      cv.notify_all();
    });
    signal = owner->After(hours(1));
  }
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return dropped; }));
  EXPECT_TRUE(signal->Closed());
}

// Runs in a fresh working folder, where the crash handler writes its dumps.
class TimeWheelCrashTest : public testing::Test {
 protected:
  testsupport::ScopedWorkDir work_;
};

TEST_F(TimeWheelCrashTest, FailingTickRoutineIsReportedAndTheWheelGoesOn) {
  TickCounter ticks;
  auto count = ticks.Routine();
  std::atomic<bool> failed{false};
  auto wheel = NewTimeWheelWorker(milliseconds(2), 4, [&] {
    count();
    if (!failed.exchange(true)) throw utils::Failure(utils::Any("tick failed"));
  });
  EXPECT_TRUE(ticks.WaitFor(3));
  wheel->Stop();
  int dumps = 0;
  for (const auto& entry : std::filesystem::directory_iterator("log")) {
    if (entry.is_regular_file()) ++dumps;
  }
  EXPECT_EQ(dumps, 1);
}

TEST(DefaultTimeWheelTest, StartsWithACachedTimeAndRefreshesItOnEveryTick) {
  InitTimeWheel();
  TimeWheelWorker* wheel = DefaultTimeWheel();
  ASSERT_NE(wheel, nullptr);
  InitTimeWheel();  // a second start-up changes nothing
  EXPECT_EQ(DefaultTimeWheel(), wheel);
  EXPECT_EQ(wheel->interval, milliseconds(500));
  EXPECT_EQ(wheel->slockcount, 7200);
  EXPECT_EQ(wheel->maxTimeout, seconds(3600));

  const utils::Time first = CachedNow();
  EXPECT_FALSE(first.IsZero());
  EXPECT_EQ(first.Nanos() % 50'000'000, 0);
  EXPECT_LE(first, utils::Now());
  EXPECT_LT(utils::Now().Sub(first), 1'000'000'000);

  // Once the clock has passed the next 50 ms step, a tick moves the cached time on.
  const auto deadline = steady_clock::now() + kDeadline;
  while (utils::Now().Sub(first) < 50'000'000 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  // Readers on other threads while the ticks refresh the cached time.
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) EXPECT_FALSE(CachedNow().IsZero());
    });
  }
  for (int i = 0; i < 50; ++i) wheel->tick();
  done = true;
  for (std::thread& t : readers) t.join();
  const utils::Time second = CachedNow();
  EXPECT_GT(second, first);
  EXPECT_EQ(second.Nanos() % 50'000'000, 0);
  EXPECT_LE(second, utils::Now());

  // The process never stops this wheel; the test does, so that no thread outlives it.
  wheel->Stop();
}

// Without a thread or memory for its worker the process-wide wheel is reported once and stays
// absent; the cached clock still answers. Each case runs in a fresh process, since the wheel is
// made only once per process.
TEST(DefaultTimeWheelTest, WithoutAWorkerItIsReportedOnceAndStaysAbsent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    platform::ThreadStartHook refuse;
    const char* line;
  };
  static const Case cases[] = {
      {[] { return false; },
       "InitTimeWheel: Error: cannot start the timing wheel's worker thread: thread start "
       "refused: Resource temporarily unavailable\n"},
      {[]() -> bool { throw std::bad_alloc(); },
       "InitTimeWheel: Error: cannot make the timing wheel: std::bad_alloc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The child's exit code: 0 when all held, else the number of the first check that failed.
    auto child = [&c] {
      platform::SetThreadStartHook(c.refuse);
      testing::internal::CaptureStderr();
      InitTimeWheel();
      const bool absent = DefaultTimeWheel() == nullptr && DefaultTimeWheel() == nullptr;
      const bool clock = !CachedNow().IsZero();
      const std::string err = testing::internal::GetCapturedStderr();
      std::exit(!absent ? 1 : !clock ? 2 : err != c.line ? 3 : 0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace basic
