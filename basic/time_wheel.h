// A timing wheel: a ring of slots visited one per tick by a background worker. Each slot holds a
// list of wait records; a record whose wait has run out is released and its waiters woken. After
// every tick the wheel runs an optional tick routine. The process-wide wheel ticks every 500 ms and
// keeps CachedNow, a coarse current time, fresh.
#ifndef BASIC_TIME_WHEEL_H_
#define BASIC_TIME_WHEEL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/text/time.h"

namespace basic {

// A one-shot wake-up signal: Close wakes every waiter, those waiting now and those that wait later.
class WakeSignal {
 public:
  void Close();
  bool Closed() const;
  // Waits until the signal is closed.
  void Wait() const;
  // Waits until the signal is closed or `deadline` passes; true when it was closed.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;  // guarded by mu_
};

// A stop signal that carries no data. Send wakes the worker waiting in WaitUntil.
class StopSignal {
 public:
  void Send();
  // Waits until the signal is sent or `deadline` passes; true when it was sent.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool sent_ = false;  // guarded by mu_
};

// A periodic timer on a fixed grid of instants start + k × period. It keeps at most one tick
// pending: ticks that fall due while its owner is busy are dropped, not queued. Used by one thread.
class PeriodicTicker {
 public:
  using Clock = std::chrono::steady_clock;
  PeriodicTicker(Clock::time_point start, Clock::duration period);

  // When the next tick is due; at or before now when a tick is pending.
  Clock::time_point Due() const { return due_; }
  // Takes the pending tick at `now`: the next one falls due at the first grid instant after now.
  void Take(Clock::time_point now);
  void Stop() { stopped_ = true; }
  bool Stopped() const { return stopped_; }

 private:
  Clock::time_point start_;
  Clock::duration period_;
  Clock::time_point due_;
  bool stopped_ = false;
};

// One wait record in a slot of the wheel.
struct slotRecord {
  int64_t curWheelIndex = 0;  // visits of the record's slot since the record was placed
  int64_t wheelCount = 0;     // visits of its slot the record waits for
  std::shared_ptr<WakeSignal> notifychan;  // closed when the wait has run out
  std::unique_ptr<slotRecord> next;        // the next record in the same slot
};

class TimeWheelWorker {
 public:
  using TickFunc = std::function<void()>;
  using Clock = std::chrono::steady_clock;
  // The wheel's reading of steady_clock; tests inject a clock of their own.
  using ClockFunc = std::function<Clock::time_point()>;

  // Use NewTimeWheelWorker, which also starts the worker.
  TimeWheelWorker(std::chrono::nanoseconds interval, int64_t slots, TickFunc tick,
                  ClockFunc clock = nullptr);
  // Stops the worker and wakes the waiters of the records still on the wheel. May run on the
  // wheel's own worker (a tick routine dropping the wheel's last owner): the worker then ends
  // by itself once the routine returns.
  ~TimeWheelWorker();
  TimeWheelWorker(const TimeWheelWorker&) = delete;
  TimeWheelWorker& operator=(const TimeWheelWorker&) = delete;

  // A timeout: a signal that closes once `wait` has passed since the call, never before, and at
  // most one interval after while the worker keeps up with its ticks. Counted from the call, not
  // from the last tick: the signal closes on the first tick whose instant on the ticker's grid is
  // at least `wait` after the call. On a stopped wheel the signal is closed already. Placing a
  // record costs O(log n) in the records on the wheel, however many share its wait.
  std::shared_ptr<WakeSignal> After(std::chrono::nanoseconds wait);

  // Sends the stop signal, wakes every waiter of the records still on the wheel and, unless
  // called from the worker itself, waits until the worker has ended. A stopped wheel never ticks
  // again; further calls do nothing.
  void Stop();

  // One visit of the slot at curindex: what the worker does each time its timer fires. Due
  // records are released and their waiters woken, the rest counted one visit further; then
  // curindex advances and, outside the lock, the tick routine runs. Tests drive it directly: a
  // direct call counts as the tick one interval after the previous one.
  void tick();

  std::mutex mutex;       // guards timeslocks, curindex, recordPool and the records in the slots
  PeriodicTicker ticker;  // fires every interval; used by the worker only
  // slockcount slots, each the head of its list of records, ordered by remaining visits, fewest
  // first.
  std::vector<std::unique_ptr<slotRecord>> timeslocks;
  const int64_t slockcount;                   // number of slots, at least 1
  const std::chrono::nanoseconds maxTimeout;  // slockcount × interval: one trip around the ring
  StopSignal quitchan;                        // ends the worker
  int64_t curindex = 0;                       // the slot the next tick visits
  const std::chrono::nanoseconds interval;    // between ticks, at least 2 ms
  const TickFunc tkfunc;                      // run after every tick; may be empty
  std::vector<std::unique_ptr<slotRecord>> recordPool;  // spare records for reuse

 private:
  friend std::unique_ptr<TimeWheelWorker> NewTimeWheelWorker(std::chrono::nanoseconds interval,
                                                             int64_t slots, TickFunc tick,
                                                             ClockFunc clock);
  // The worker's loop: a tick each time the timer fires, until the stop signal arrives.
  void run();
  // The visit of tick for the tick due at `grid` on the ticker's grid.
  void tickAt(Clock::time_point grid);
  // Releases a due record: all its waiters wake as soon as mutex is released, and the record goes
  // into recordPool. Caller holds mutex.
  void freeRecord(std::unique_ptr<slotRecord> record);
  // Places a record waiting `visits` ticks (at least 1). Caller holds mutex.
  std::shared_ptr<WakeSignal> placeRecord(int64_t visits);

  const ClockFunc clock_;
  // Signals of records released by freeRecord, closed as soon as mutex is released.
  std::vector<std::shared_ptr<WakeSignal>> pendingWakes_;  // guarded by mutex
  Clock::time_point lastVisit_;  // grid instant of the last tick (the start at first); mutex
  int64_t ticks_ = 0;            // ticks so far; guarded by mutex
  bool stopped_ = false;         // set by Stop; guarded by mutex
  // For each slot and tick number at which records of that slot fall due, the last of those
  // records in the slot's list: a new record goes right after the entry before its own, so that
  // placing it never walks the list. Guarded by mutex.
  std::map<std::pair<int64_t, int64_t>, slotRecord*> dueTails_;
  std::mutex stop_mu_;  // serialises the join of worker_ in Stop
  std::thread worker_;
};

// A running wheel. An interval below 2 ms becomes 2 ms; a slot count below 1 becomes 1. The
// worker runs each tick under the crash handler, so a failing tick routine is reported and the
// wheel goes on.
// `clock` (default: steady_clock) is read when records are placed and ticks taken; tests inject
// one of their own, in steady_clock's domain.
std::unique_ptr<TimeWheelWorker> NewTimeWheelWorker(std::chrono::nanoseconds interval,
                                                    int64_t slots, TimeWheelWorker::TickFunc tick,
                                                    TimeWheelWorker::ClockFunc clock = nullptr);

// The process-wide wheel (500 ms, 7200 slots, refreshing CachedNow), made with its worker on the
// first call after InitTimeWheel; null before InitTimeWheel, and for good when its worker could
// not start. It runs for the life of the process.
TimeWheelWorker* DefaultTimeWheel();

// The current wall-clock time cut down to a whole multiple of 50 ms, as of the last tick of
// DefaultTimeWheel (which its first call starts); the zero time before InitTimeWheel. Any thread
// may read it.
utils::Time CachedNow();

// Start-up of this module: sets CachedNow; DefaultTimeWheel and its worker wait for their first
// use, so that a run that needs neither starts no thread. A worker that cannot start is reported
// on standard error and the process goes on without the wheel (CachedNow then keeps its last
// value). Later calls only refresh CachedNow.
void InitTimeWheel();

}  // namespace basic

#endif  // BASIC_TIME_WHEEL_H_
