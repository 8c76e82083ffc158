#include "utils/task/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_start.h"
#include "testsupport/barrier.h"
#include "testsupport/run_program.h"
#include "utils/core/failure.h"
#include "utils/core/switches.h"
#include "utils/task/task_pool_test_peer.h"

namespace utils {

// Outside the unnamed namespace and not inlined, so that a stack text names it; its throwing path
// stays in the function's own body (an optimised build may move it to a cold part without a name).
__attribute__((noinline, optimize("no-reorder-blocks-and-partition"))) int ReadPastTheEndInTask(
    const std::vector<int>& values) {
  return values.at(values.size() + 2);
}

// Posts `task` from `depth` nested calls of itself, each frame kept on the stack.
__attribute__((noinline)) Error PostFromDepth(MultiGroupTask& pool,
                                              const MultiGroupTaskRecPtr& task, int depth) {
  Error err = depth == 0 ? pool.PostTask(Any(7), task) : PostFromDepth(pool, task, depth - 1);
  asm volatile("" ::: "memory");  // no tail call
  return err;
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes; true when it held.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

MultiGroupTaskRecPtr MakeTask(MultiGroupTaskCb cb) {
  auto task = std::make_shared<MultiGroupTaskRec>();
  task->Cb = std::move(cb);
  return task;
}

// A gate that blocking tasks wait at (for at most ten seconds, so a failing test cannot hang).
// Tasks keep a Waiter by value, so the gate may end before they return from waiting.
class Gate {
 public:
  class Waiter {
   public:
    explicit Waiter(std::shared_future<void> opened) : opened_(std::move(opened)) {}
    bool Wait() const { return opened_.wait_for(10s) == std::future_status::ready; }

   private:
    std::shared_future<void> opened_;
  };
  void Open() { promise_.set_value(); }
  Waiter waiter() const { return Waiter(opened_); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
};

// Each test runs in a fresh working folder (crash dumps go to ./log/), with DebugMode 0 unless it
// sets it, and with a pool whose idle workers poll every 2 ms.
class TaskPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_debug_mode_ = DebugMode().load();
    DebugMode() = 0;
    pool_ = NewMultiGroupTask();
    TaskPoolTestPeer::SetIdlePassInterval(*pool_, 2ms);
  }
  void TearDown() override {
    platform::SetThreadStartHook(nullptr);  // whatever the test set, also when it failed
    pool_->Stop();
    pool_.reset();
    DebugMode() = saved_debug_mode_;
  }
  MultiGroupTaskChannelPtr Channel(const Any& group) {
    return pool_->channelMap.Load(group).value_or(nullptr);
  }

  std::unique_ptr<MultiGroupTask> pool_;

 private:
  int saved_debug_mode_ = 1;
  testsupport::ScopedWorkDir work_;
};

TEST_F(TaskPoolTest, PostToStoppedPoolIsRefusedAndCountsNothing) {
  pool_->Start();
  pool_->Stop();
  EXPECT_EQ(pool_->worker_num.load(), 0);
  Error err = pool_->PostTask("g", MakeTask([](MultiGroupTaskRec&) {}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "[停止工作]不能压入任务");
  EXPECT_EQ(err.Kind(), ErrorKind::kStopping);
  EXPECT_EQ(pool_->taskcnt.load(), 0);
  EXPECT_EQ(pool_->pushcnt.load(), 0);
  EXPECT_EQ(pool_->pushfailcnt.load(), 0);
  EXPECT_EQ(pool_->channel_size.load(), 0);
  EXPECT_EQ(pool_->PostTask("g", nullptr).Text(), "PostTask: task is null");
}

TEST_F(TaskPoolTest, FullQueueRefusesTheTaskAfter4096AndKeepsTheRestInOrder) {
  pool_->config_grow_work_if_task_num = 0;  // posting never adds a worker
  std::vector<int> ran;                     // written by one worker at a time
  for (int i = 0; i < 4096; ++i) {
    ASSERT_FALSE(
        pool_->PostTask("g", MakeTask([&ran, i](MultiGroupTaskRec&) { ran.push_back(i); })));
  }
  EXPECT_EQ(pool_->worker_num.load(), 0);
  auto refused = MakeTask([](MultiGroupTaskRec&) { ADD_FAILURE() << "refused task ran"; });
  Error err = pool_->PostTask("g", refused);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "队列[g]超过堆积数量[4096]！");
  EXPECT_EQ(err.Kind(), ErrorKind::kQueueFull);
  EXPECT_FALSE(refused->CallStack.empty());  // where it was refused

  MultiGroupTaskChannelPtr channel = Channel("g");
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->queue_size.load(), 4096);
  EXPECT_EQ(channel->push_cnt.load(), 4096u);
  EXPECT_EQ(channel->push_err_n.load(), 1);
  EXPECT_EQ(channel->last_push_fail_task.load(), refused);
  EXPECT_EQ(pool_->taskcnt.load(), 4096);
  EXPECT_EQ(pool_->pushcnt.load(), 4096);
  EXPECT_EQ(pool_->pushfailcnt.load(), 1);
  EXPECT_EQ(channel->String(),
            R"({"id":"g","current-work-n":0,"max-allow-work-n":1,"remain":4096,"push-err-n":1})");

  pool_->config_min_work_num = 2;
  pool_->Start();
  ASSERT_TRUE(WaitFor([&] { return pool_->popcnt.load() == 4096; }));
  pool_->Stop();  // joins the workers, so `ran` is complete and visible
  ASSERT_EQ(ran.size(), 4096u);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(ran[i], i);
  EXPECT_EQ(pool_->taskcnt.load(), 0);
}

TEST_F(TaskPoolTest, DebugModeRecordsWhereATaskWasPosted) {
  DebugMode() = 1;
  pool_->config_grow_work_if_task_num = 0;
  auto task = MakeTask([](MultiGroupTaskRec&) {});
  ASSERT_FALSE(pool_->PostTask(Any(7), task));
  EXPECT_EQ(task->groupID, Any(7));
  const std::string stack = task->CallStack.String();
  ASSERT_GE(stack.size(), 21u);
  EXPECT_EQ(stack[0], '[');
  EXPECT_EQ(stack[20], ']');
  EXPECT_NE(stack.find("PostTask"), std::string::npos) << stack;
  EXPECT_NE(Channel(Any(7))->entryInfo, nullptr);

  // A deep post keeps the innermost frames, where it was posted from, and drops the outer ones.
  auto deep = MakeTask([](MultiGroupTaskRec&) {});
  ASSERT_FALSE(PostFromDepth(*pool_, deep, 50));
  const std::string deep_stack = deep->CallStack.String();
  EXPECT_EQ(std::count(deep_stack.begin(), deep_stack.end(), '\n'), 32) << deep_stack;
  EXPECT_LT(deep_stack.find("PostTask"), deep_stack.find("PostFromDepth")) << deep_stack;
}

// Tasks of one group run one at a time in posting order, while two groups run side by side.
TEST_F(TaskPoolTest, GroupsRunInOrderAndSideBySide) {
  pool_->Start();
  // Two groups whose first tasks can only finish when both run at the same time.
  std::promise<void> a_started, b_started;
  auto a_seen = b_started.get_future().share();
  auto b_seen = a_started.get_future().share();
  std::atomic<bool> a_saw_b{false}, b_saw_a{false};
  ASSERT_FALSE(pool_->PostTask("A", MakeTask([&](MultiGroupTaskRec&) {
                                 a_started.set_value();
                                 a_saw_b = a_seen.wait_for(10s) == std::future_status::ready;
                               })));
  ASSERT_FALSE(pool_->PostTask("B", MakeTask([&](MultiGroupTaskRec&) {
                                 b_started.set_value();
                                 b_saw_a = b_seen.wait_for(10s) == std::future_status::ready;
                               })));

  constexpr int kTasks = 300;
  std::map<std::string, std::vector<int>> order;  // each vector written by its group only
  std::vector<int>& order_a = order["A"];
  std::vector<int>& order_b = order["B"];
  std::atomic<int> in_a{0}, in_b{0}, max_a{0}, max_b{0}, done{0};
  auto record = [&](std::vector<int>& seq, std::atomic<int>& in, std::atomic<int>& max, int i) {
    int now = ++in;
    if (now > max) max = now;
    seq.push_back(i);
    --in;
    ++done;
  };
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_FALSE(pool_->PostTask(
        "A", MakeTask([&, i](MultiGroupTaskRec&) { record(order_a, in_a, max_a, i); })));
    ASSERT_FALSE(pool_->PostTask(
        "B", MakeTask([&, i](MultiGroupTaskRec&) { record(order_b, in_b, max_b, i); })));
  }
  ASSERT_TRUE(WaitFor([&] { return done.load() == 2 * kTasks; }));
  pool_->Stop();
  EXPECT_TRUE(a_saw_b);
  EXPECT_TRUE(b_saw_a);
  EXPECT_EQ(max_a.load(), 1);
  EXPECT_EQ(max_b.load(), 1);
  for (auto* seq : {&order_a, &order_b}) {
    ASSERT_EQ(seq->size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ((*seq)[i], i);
  }
  EXPECT_EQ(pool_->channel_size.load(), 2);
}

TEST_F(TaskPoolTest, StopRunsQueuedTasksWithTheStoppingErrorAndWaitsForTheWorkers) {
  pool_->config_min_work_num = 1;
  pool_->config_grow_work_if_task_num = 0;
  pool_->Start();
  Gate gate;
  std::atomic<bool> first_running{false};
  auto first = MakeTask([&, waiter = gate.waiter()](MultiGroupTaskRec&) {
    first_running = true;
    waiter.Wait();
  });
  ASSERT_FALSE(pool_->PostTask("g", first));
  ASSERT_TRUE(WaitFor([&] { return first_running.load(); }));
  std::vector<MultiGroupTaskRecPtr> queued;
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    queued.push_back(MakeTask([&](MultiGroupTaskRec&) { ++ran; }));
    ASSERT_FALSE(pool_->PostTask(i % 2 ? "g" : "h", queued.back()));
  }

  auto stopped = std::async(std::launch::async, [&] { pool_->Stop(); });
  ASSERT_TRUE(WaitFor([&] { return pool_->isTerminated.load() == 1; }));
  EXPECT_EQ(stopped.wait_for(20ms), std::future_status::timeout);  // a worker is still busy
  gate.Open();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ran.load(), 10);
  EXPECT_FALSE(first->err);
  for (const auto& task : queued) {
    EXPECT_EQ(task->err.Text(), "[工作停止]请勿执行耗时操作");
    EXPECT_EQ(task->err.Kind(), ErrorKind::kStopping);
  }
  EXPECT_EQ(pool_->worker_num.load(), 0);
  EXPECT_EQ(pool_->taskcnt.load(), 0);
  EXPECT_EQ(pool_->popcnt.load(), 11);
}

TEST_F(TaskPoolTest, FailingCallbackIsDumpedAndTheNextTaskRuns) {
  pool_->config_min_work_num = 1;
  pool_->Start();
  std::atomic<bool> next_ran{false};
  testing::internal::CaptureStdout();
  ASSERT_FALSE(pool_->PostTask(
      "g", MakeTask([](MultiGroupTaskRec&) { throw Failure(Any("task blew up")); })));
  ASSERT_FALSE(pool_->PostTask("g", MakeTask([&](MultiGroupTaskRec&) { next_ran = true; })));
  const bool ran = WaitFor([&] { return next_ran.load(); });
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ran);
  EXPECT_EQ(pool_->worker_num.load(), 1);

  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator("log")) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  const std::string text = testsupport::ReadFile(dumps[0]);
  EXPECT_EQ(text.rfind("task blew up\r\n========\r\n", 0), 0u) << text;
}

// An exception that carries no stack of its own, thrown inside the C++ runtime by .at(), is dumped
// with the stack of the function that called .at(), not only of the handler that caught it.
TEST_F(TaskPoolTest, OutOfRangeFromAtInATaskIsDumpedNamingTheCaller) {
  pool_->config_min_work_num = 1;
  pool_->Start();
  std::atomic<bool> next_ran{false};
  testing::internal::CaptureStdout();
  ASSERT_FALSE(pool_->PostTask("g", MakeTask([](MultiGroupTaskRec&) {
                                 const std::vector<int> values{1, 2, 3};
                                 (void)ReadPastTheEndInTask(values);
                               })));
  ASSERT_FALSE(pool_->PostTask("g", MakeTask([&](MultiGroupTaskRec&) { next_ran = true; })));
  const bool ran = WaitFor([&] { return next_ran.load(); });
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ran);

  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator("log")) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  const std::string text = testsupport::ReadFile(dumps[0]);
  const size_t bar = text.find("\r\n========\r\n");
  ASSERT_NE(bar, std::string::npos) << text;
  EXPECT_NE(text.substr(0, bar).find("vector::_M_range_check"), std::string::npos) << text;
  EXPECT_NE(text.find("ReadPastTheEndInTask", bar), std::string::npos) << text;
}

TEST_F(TaskPoolTest, IdleChannelIsDroppedAndALaterPostMakesANewOne) {
  pool_->config_min_work_num = 1;
  pool_->free_channel_timeout_secs = 0.02;
  pool_->Start();
  std::atomic<int> ran{0};
  ASSERT_FALSE(pool_->PostTask("g", MakeTask([&](MultiGroupTaskRec&) { ++ran; })));
  MultiGroupTaskChannelPtr old_channel = Channel("g");
  ASSERT_NE(old_channel, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Channel("g") == nullptr; }));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(pool_->channel_size.load(), 0);
  EXPECT_EQ(old_channel->state.load(), 1);
  // A push into the dropped channel is refused; the pool makes a new channel for the group.
  const Error refused = old_channel->Push(MakeTask([](MultiGroupTaskRec&) {}));
  EXPECT_EQ(refused.Text(), "队列[g]被标记为不可用,请重新进行压入！");
  EXPECT_EQ(refused.Kind(), ErrorKind::kQueueClosing);
  ASSERT_FALSE(pool_->PostTask("g", MakeTask([&](MultiGroupTaskRec&) { ++ran; })));
  MultiGroupTaskChannelPtr new_channel = Channel("g");
  EXPECT_NE(new_channel, old_channel);
  ASSERT_TRUE(WaitFor([&] { return ran.load() == 2; }));
}

TEST_F(TaskPoolTest, ChannelOnWhichNoWorkerFinishedIsNeverDropped) {
  pool_->config_grow_work_if_task_num = 0;
  ASSERT_FALSE(pool_->PostTask("g", MakeTask([](MultiGroupTaskRec&) {})));
  MultiGroupTaskChannelPtr channel = Channel("g");
  testing::internal::CaptureStderr();
  pool_->doFatalCb(*channel, Error::New("drained"));  // empties the queue
  testing::internal::GetCapturedStderr();
  pool_->cleanup(0);
  EXPECT_EQ(Channel("g"), channel);  // last_activity is still zero
  EXPECT_EQ(pool_->channel_size.load(), 1);
}

TEST(TaskChannelTest, TryMarkCleanup) {
  auto pool = NewMultiGroupTask();
  struct Case {
    const char* name;
    int32_t queued;
    int32_t working;
    double idle_secs;  // < 0: last_activity zero
    double timeout;
    bool marked;
  } cases[] = {
      {"idle long enough", 0, 0, 10, 5, true}, {"idle not long enough", 0, 0, 1, 5, false},
      {"never finished", 0, 0, -1, 0, false},  {"tasks waiting", 1, 0, 10, 5, false},
      {"worker on it", 0, 1, 10, 5, false},
  };
  for (const Case& c : cases) {
    MultiGroupTaskChannelPtr channel = pool->onNewChannel();
    channel->queue_size = c.queued;
    channel->task_current_work_cnt = c.working;
    if (c.idle_secs >= 0) {
      channel->last_activity.Store(
          Time::FromUnix(std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                                 .count() -
                             static_cast<int64_t>(c.idle_secs),
                         0, Location::UTC()));
    }
    EXPECT_EQ(channel->tryMarkCleanup(c.timeout), c.marked) << c.name;
    EXPECT_EQ(channel->state.load(), c.marked ? 1 : 0) << c.name;
  }
}

TEST_F(TaskPoolTest, ChannelMaxWorkNumZeroMeansNoLimitAndNegativeMeansOne) {
  pool_->config_channel_max_work_num.Store("free", 0);
  pool_->config_channel_max_work_num.Store("neg", -3);
  pool_->config_min_work_num = 3;
  pool_->Start();
  // Three tasks of one group that can only finish when all three run at once.
  std::atomic<int> in{0}, all_in{0}, finished{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(pool_->PostTask("free", MakeTask([&](MultiGroupTaskRec&) {
                                   ++in;
                                   if (WaitFor([&] { return in.load() == 3; })) ++all_in;
                                   ++finished;
                                 })));
  }
  ASSERT_TRUE(WaitFor([&] { return finished.load() == 3; }));
  EXPECT_EQ(all_in.load(), 3);
  EXPECT_EQ(Channel("free")->work_max_cnt, 0);

  ASSERT_FALSE(pool_->PostTask("neg", MakeTask([](MultiGroupTaskRec&) {})));
  EXPECT_EQ(Channel("neg")->work_max_cnt, 1);
  ASSERT_FALSE(pool_->PostTask("plain", MakeTask([](MultiGroupTaskRec&) {})));
  EXPECT_EQ(Channel("plain")->work_max_cnt, 1);
}

TEST_F(TaskPoolTest, PostingPastTheThresholdAddsAWorkerUpToTheMaximum) {
  pool_->config_min_work_num = 0;
  Gate gate;
  auto blocked = [waiter = gate.waiter()](MultiGroupTaskRec&) { waiter.Wait(); };
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(pool_->PostTask("g", MakeTask(blocked)));
  EXPECT_EQ(pool_->worker_num.load(), 0);
  ASSERT_FALSE(pool_->PostTask("g", MakeTask(blocked)));  // taskcnt 6 > 5
  EXPECT_EQ(pool_->worker_num.load(), 1);
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return pool_->popcnt.load() == 6; }));

  ASSERT_TRUE(WaitFor([&] { return pool_->worker_num.load() == 0; }));  // surplus over 0
  pool_->config_min_work_num = 2;                                       // the workers below stay
  pool_->config_max_work_num = 2;
  EXPECT_TRUE(pool_->checkGrowWork());
  EXPECT_TRUE(pool_->checkGrowWork());
  EXPECT_FALSE(pool_->checkGrowWork());
  EXPECT_EQ(pool_->worker_num.load(), 2);
}

// With a poll interval far beyond the deadline, only the wake-up of a post can get each task run.
TEST_F(TaskPoolTest, PostWakesASleepingWorker) {
  pool_->config_min_work_num = 2;
  TaskPoolTestPeer::SetIdlePassInterval(*pool_, 1h);
  pool_->Start();
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(pool_->PostTask(Any(i % 3), MakeTask([&](MultiGroupTaskRec&) { ++ran; })));
    ASSERT_TRUE(WaitFor([&] { return ran.load() == i + 1; }, 5s)) << i;
    std::this_thread::sleep_for(1ms);  // past the spin: the workers go to sleep
  }
}

// A worker whose group's tasks come in as fast as it runs them lingers on the channel for more
// (here up to ten seconds, longer than the test waits): a post to another group, and Stop, end
// the linger at once.
TEST_F(TaskPoolTest, ALingeringWorkerLeavesForAnotherGroupAndForStop) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Stop" : "another group");
    pool_ = NewMultiGroupTask();
    pool_->config_min_work_num = 1;
    pool_->config_max_work_num = 1;
    TaskPoolTestPeer::SetIdleSpin(*pool_, 10s);
    pool_->Start();
    // The first task posts the second while it runs: the worker's second take follows its first
    // at once, so it lingers after it.
    std::atomic<bool> second_ran{false};
    ASSERT_FALSE(
        pool_->PostTask("a", MakeTask([&](MultiGroupTaskRec&) {
                          ASSERT_FALSE(pool_->PostTask(
                              "a", MakeTask([&](MultiGroupTaskRec&) { second_ran = true; })));
                        })));
    ASSERT_TRUE(WaitFor([&] { return second_ran.load(); }, 5s));
    const auto start = std::chrono::steady_clock::now();
    if (stop) {
      pool_->Stop();
    } else {
      std::atomic<bool> other_ran{false};
      ASSERT_FALSE(pool_->PostTask("b", MakeTask([&](MultiGroupTaskRec&) { other_ran = true; })));
      EXPECT_TRUE(WaitFor([&] { return other_ran.load(); }, 5s));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    pool_->Stop();
  }
}

// A post that comes after a leaving surplus worker's last look, while it still counts as idle
// and looking, wakes, starts and scouts for nobody: the leaving worker itself must find the task.
// The other worker is blocked, idle workers never poll, and every thread start is refused.
TEST_F(TaskPoolTest, ALeavingSurplusWorkerStrandsNoTask) {
  pool_->config_min_work_num = 1;
  TaskPoolTestPeer::SetIdlePassInterval(*pool_, 1h);
  std::atomic<bool> armed{true};
  testsupport::Barrier leaving(2);
  Gate posted;
  TaskPoolTestPeer::SetOnSurplusLeave(*pool_, [&, waiter = posted.waiter()] {
    if (!armed.exchange(false)) return;
    leaving.ArriveAndWait();
    waiter.Wait();
  });
  pool_->Start();
  Gate blocked;
  testsupport::Barrier busy(2);
  ASSERT_FALSE(pool_->PostTask("a", MakeTask([&, waiter = blocked.waiter()](MultiGroupTaskRec&) {
                                 busy.ArriveAndWait();
                                 waiter.Wait();
                               })));
  busy.ArriveAndWait();
  ASSERT_TRUE(pool_->checkGrowWork());  // surplus: it finds nothing and leaves
  leaving.ArriveAndWait();
  platform::SetThreadStartHook([] { return false; });
  std::atomic<bool> ran{false};
  ASSERT_FALSE(pool_->PostTask("b", MakeTask([&](MultiGroupTaskRec&) { ran = true; })));
  posted.Open();
  EXPECT_TRUE(WaitFor([&] { return ran.load(); }, 5s));
  blocked.Open();
}

TEST_F(TaskPoolTest, SurplusWorkersLeaveAndTheMinimumStays) {
  pool_->config_min_work_num = 2;
  pool_->Start();
  EXPECT_EQ(pool_->worker_num.load(), 2);
  Gate gate;
  std::atomic<int> running{0};
  // Blocking tasks in many groups: posts find every worker busy and add workers.
  for (int i = 0; i < 12; ++i) {
    ASSERT_FALSE(pool_->PostTask(Any(i), MakeTask([&, waiter = gate.waiter()](MultiGroupTaskRec&) {
                                   ++running;
                                   waiter.Wait();
                                 })));
    if (i == 1) {
      ASSERT_TRUE(WaitFor([&] { return running.load() == 2; }));
    }
  }
  ASSERT_TRUE(WaitFor([&] { return running.load() >= 3; }));
  EXPECT_GT(pool_->worker_num.load(), 2);
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return pool_->popcnt.load() == 12; }));
  ASSERT_TRUE(WaitFor([&] { return pool_->worker_num.load() == 2; }));
  // Many idle passes later the minimum is still there.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool_->worker_num.load(), 2);
}

TEST_F(TaskPoolTest, DrainedTasksGoToOnFatalCallBackOrStandardError) {
  pool_->config_grow_work_if_task_num = 0;
  for (int i = 0; i < 2; ++i)
    ASSERT_FALSE(pool_->PostTask("g", MakeTask([](MultiGroupTaskRec&) {})));
  std::vector<std::string> got;
  pool_->OnFatalCallBack = [&](MultiGroupTask& pool, const MultiGroupTaskRecPtr& task,
                               const Error& err) {
    EXPECT_EQ(&pool, pool_.get());
    got.push_back(Sprint(task->groupID, ":", err.Text()));
  };
  pool_->doFatalCb(*Channel("g"), Error::New("dropped"));
  EXPECT_EQ(got, (std::vector<std::string>{"g:dropped", "g:dropped"}));
  EXPECT_EQ(pool_->taskcnt.load(), 0);
  EXPECT_EQ(pool_->popcnt.load(), 2);

  pool_->OnFatalCallBack = nullptr;
  ASSERT_FALSE(pool_->PostTask("h", MakeTask([](MultiGroupTaskRec&) {})));
  testing::internal::CaptureStderr();
  pool_->doFatalCb(*Channel("h"), Error::New("dropped"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("doFatalCb: task of group [h] not run: dropped\n"), std::string::npos) << err;
  EXPECT_EQ(pool_->popcnt.load(), 3);
}

// A failure that no handler catches (CatchFailures off) ends the run of a group's queue taken at
// once: the tasks after it are reported, not dropped, the queue's count stays right and the
// channel is let go, so that later drains end and later posts run.
TEST_F(TaskPoolTest, TasksAfterAnUncaughtFailureOfTheSameTakeAreReported) {
  pool_->config_grow_work_if_task_num = 0;  // no worker: Stop drains on this thread
  std::vector<std::string> reported;
  pool_->OnFatalCallBack = [&](MultiGroupTask&, const MultiGroupTaskRecPtr& task,
                               const Error& err) {
    reported.push_back(Sprint(task->groupID, ":", err.Text()));
  };
  ASSERT_FALSE(
      pool_->PostTask("g", MakeTask([](MultiGroupTaskRec&) { throw std::runtime_error("boom"); })));
  // More than one run of the take: the tasks of later runs still hold their places in the queue.
  for (int i = 0; i < 100; ++i) {
    ASSERT_FALSE(pool_->PostTask("g", MakeTask([](MultiGroupTaskRec&) {})));
  }
  const bool saved = CatchFailures().load();
  CatchFailures() = false;
  EXPECT_THROW(pool_->Stop(), std::runtime_error);
  CatchFailures() = saved;
  EXPECT_EQ(reported, (std::vector<std::string>(
                          100, "g:doChannelWork: an earlier task of the group failed")));
  ASSERT_EQ(Channel("g")->queue_size.load(), 0);
  EXPECT_EQ(Channel("g")->task_current_work_cnt.load(), 0);  // let go while the failure unwound
  EXPECT_EQ(pool_->taskcnt.load(), 0);
  EXPECT_EQ(pool_->popcnt.load(), 101);
  pool_->Stop();  // finds nothing left, and ends
}

// Posters, workers and an eager cleaner at once: every accepted task runs exactly once and in
// order within its group, and none is ever left in a dropped channel.
TEST_F(TaskPoolTest, ConcurrentPostsWithAnEagerCleanerLoseNoTask) {
  pool_->config_min_work_num = 3;
  TaskPoolTestPeer::SetIdlePassInterval(*pool_, 1ms);
  pool_->free_channel_timeout_secs = 1e-6;
  std::atomic<int> fatal{0};
  pool_->OnFatalCallBack = [&](MultiGroupTask&, const MultiGroupTaskRecPtr&, const Error&) {
    ++fatal;
  };
  pool_->Start();
  constexpr int kPosters = 2, kGroups = 4, kPerGroup = 300;
  // last[p][g]: the last sequence number of poster p run in group g; written by the group's worker.
  std::vector<std::vector<int>> last(kPosters, std::vector<int>(kGroups, -1));
  std::atomic<int> ran{0}, out_of_order{0}, refused{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerGroup; ++i) {
        for (int g = 0; g < kGroups; ++g) {
          auto task = MakeTask([&, p, g, i](MultiGroupTaskRec&) {
            if (last[p][g] != i - 1) ++out_of_order;
            last[p][g] = i;
            ++ran;
          });
          while (Error err = pool_->PostTask(Any(g), task)) {
            ++refused;  // the channel was being dropped: post again
            std::this_thread::yield();
          }
        }
        if (i % 50 == 0) std::this_thread::sleep_for(2ms);  // let channels go idle
      }
    });
  }
  for (auto& t : posters) t.join();
  ASSERT_TRUE(WaitFor([&] { return ran.load() == kPosters * kGroups * kPerGroup; }));
  pool_->Stop();
  EXPECT_EQ(out_of_order.load(), 0);
  EXPECT_EQ(fatal.load(), 0);
  EXPECT_EQ(pool_->taskcnt.load(), 0);
  EXPECT_EQ(pool_->pushcnt.load(), kPosters * kGroups * kPerGroup);
  EXPECT_EQ(pool_->popcnt.load(), kPosters * kGroups * kPerGroup);
  EXPECT_EQ(pool_->pushfailcnt.load(), refused.load());
  EXPECT_EQ(pool_->channel_size.load(), SyncMapLength(pool_->channelMap));
}

// A post paused between its test of isTerminated and its push (inside the making of a fresh
// channel) while Stop runs: Stop waits for it, and the task it then accepts still runs.
TEST_F(TaskPoolTest, StopWaitsForAPostInFlightAndItsTaskRuns) {
  pool_->config_min_work_num = 2;
  pool_->Start();
  Gate in_post, resume;
  pool_->channelPool.New = [&, waiter = resume.waiter()] {
    in_post.Open();
    waiter.Wait();
    return pool_->onNewChannel();
  };
  std::atomic<int> ran{0};
  auto task = MakeTask([&](MultiGroupTaskRec&) { ++ran; });
  auto posted = std::async(std::launch::async, [&] { return pool_->PostTask("g", task); });
  ASSERT_TRUE(in_post.waiter().Wait());
  auto stopped = std::async(std::launch::async, [&] { pool_->Stop(); });
  ASSERT_TRUE(WaitFor([&] { return pool_->isTerminated.load() == 1; }));
  EXPECT_EQ(stopped.wait_for(20ms), std::future_status::timeout);  // the post is in flight
  resume.Open();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(posted.get());  // accepted ...
  EXPECT_EQ(ran.load(), 1);    // ... so it ran before Stop returned
  EXPECT_EQ(task->err.Text(), "[工作停止]请勿执行耗时操作");
  EXPECT_EQ(pool_->taskcnt.load(), 0);
}

// Posters race Stop at random points, round after round: every accepted task runs or is
// reported, none vanishes.
TEST_F(TaskPoolTest, StopRacingPostersLosesNoAcceptedTask) {
  constexpr int kRounds = 150, kPosters = 3, kPerPoster = 400;
  std::mt19937 random(12345);
  for (int round = 0; round < kRounds; ++round) {
    auto pool = NewMultiGroupTask();
    pool->config_min_work_num = 2;
    TaskPoolTestPeer::SetIdlePassInterval(*pool, 1ms);
    pool->free_channel_timeout_secs = round % 2 ? 1e-6 : 60;  // an eager cleaner every other round
    // A post the eager cleaner refuses ("push again") is not accepted, so Stop waits for a number
    // of attempts, not of accepted posts.
    std::atomic<int> attempted{0}, accepted{0}, ran{0}, reported{0};
    pool->OnFatalCallBack = [&](MultiGroupTask&, const MultiGroupTaskRecPtr&, const Error&) {
      ++reported;
    };
    pool->Start();
    const int stop_after = static_cast<int>(random() % (kPosters * kPerPoster));
    testsupport::Barrier start(kPosters + 1);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        start.ArriveAndWait();
        for (int i = 0; i < kPerPoster; ++i) {
          if (!pool->PostTask(Any((p * 7 + i) % 5), MakeTask([&](MultiGroupTaskRec&) { ++ran; })))
            ++accepted;
          ++attempted;
        }
      });
    }
    start.ArriveAndWait();
    while (attempted.load() < stop_after) std::this_thread::yield();
    pool->Stop();
    for (auto& t : posters) t.join();
    ASSERT_EQ(accepted.load(), ran.load() + reported.load()) << "round " << round;
    ASSERT_EQ(pool->taskcnt.load(), 0) << "round " << round;
  }
}

// A pool whose workers never started: below the growth threshold its queued tasks run when it
// stops or is destroyed; with every thread start refused, each post has run them already.
TEST_F(TaskPoolTest, TasksOfAPoolWithoutWorkersRunAtStopOrDestruction) {
  struct Case {
    bool starts_fail;
    bool destroy_only;
  };
  for (const Case c :
       {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "starts fail " << c.starts_fail << ", destroy only " << c.destroy_only);
    platform::SetThreadStartHook(c.starts_fail ? +[] { return false; } : nullptr);
    auto pool = NewMultiGroupTask();
    if (c.starts_fail) pool->Start();
    std::vector<int> order;
    std::vector<MultiGroupTaskRecPtr> tasks;
    const int n = c.starts_fail ? 12 : 4;  // past the growth threshold, or below it
    for (int i = 0; i < n; ++i) {
      tasks.push_back(MakeTask([&order, i](MultiGroupTaskRec&) { order.push_back(i); }));
      ASSERT_FALSE(pool->PostTask("g", tasks.back()));
    }
    EXPECT_EQ(pool->worker_num.load(), 0);
    if (!c.destroy_only) pool->Stop();
    pool.reset();
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
    // Refused starts: each post ran the queue; else they ran at Stop or destruction.
    const std::string err = c.starts_fail ? "" : "[工作停止]请勿执行耗时操作";
    for (const auto& task : tasks) EXPECT_EQ(task->err.Text(), err);
  }
}

// While the system refuses every worker start, a post runs the queue on the posting thread
// instead of leaving accepted work to a worker that cannot come; once a start succeeds, workers
// run the tasks again. A task run so may stop the pool.
TEST_F(TaskPoolTest, APoolThatCannotStartAWorkerRunsPostsOnThePostingThread) {
  platform::SetThreadStartHook([] { return false; });
  pool_->Start();
  ASSERT_EQ(pool_->worker_num.load(), 0);
  const std::thread::id poster = std::this_thread::get_id();
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(pool_->PostTask("g", MakeTask([&, i](MultiGroupTaskRec&) {
                                   EXPECT_EQ(std::this_thread::get_id(), poster);
                                   ran.push_back(i);
                                 })));
    EXPECT_EQ(ran.size(), static_cast<size_t>(i + 1));  // before PostTask returned
  }
  platform::SetThreadStartHook(nullptr);
  std::promise<std::thread::id> ran_on;
  ASSERT_FALSE(pool_->PostTask(
      "g", MakeTask([&](MultiGroupTaskRec&) { ran_on.set_value(std::this_thread::get_id()); })));
  std::future<std::thread::id> worker = ran_on.get_future();
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
  EXPECT_NE(worker.get(), poster);
  pool_->Stop();

  auto lone = NewMultiGroupTask();
  platform::SetThreadStartHook([] { return false; });
  lone->Start();
  bool stopped = false;
  ASSERT_FALSE(lone->PostTask("g", MakeTask([&](MultiGroupTaskRec&) {
                                lone->Stop();
                                stopped = true;
                              })));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(lone->PostTask("g", MakeTask([](MultiGroupTaskRec&) {})).Text(),
            "[停止工作]不能压入任务");
}

// With every worker start refused, a post runs its task on the posting thread: Stop from another
// thread waits for that task to end, and the pool may be destroyed as soon as Stop returns.
TEST_F(TaskPoolTest, StopWaitsForATaskRunningOnAPostingThread) {
  platform::SetThreadStartHook([] { return false; });
  pool_->Start();
  ASSERT_EQ(pool_->worker_num.load(), 0);
  Gate gate;
  testsupport::Barrier running(2);
  std::atomic<bool> ended{false};
  std::thread poster([&, waiter = gate.waiter()] {
    EXPECT_FALSE(pool_->PostTask("g", MakeTask([&](MultiGroupTaskRec&) {
                                   running.ArriveAndWait();
                                   waiter.Wait();
                                   ended = true;
                                 })));
  });
  running.ArriveAndWait();
  auto stopped = std::async(std::launch::async, [&] {
    pool_->Stop();
    return ended.load();
  });
  EXPECT_EQ(stopped.wait_for(20ms), std::future_status::timeout);  // the task still runs
  gate.Open();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  pool_.reset();  // while the poster may still be returning from PostTask
  poster.join();
  pool_ = NewMultiGroupTask();
}

// Stop from inside tasks, on workers and on the thread of a Stop that drains: it never waits for
// the thread it runs on, the other tasks still run, and a later Stop waits for every worker.
TEST_F(TaskPoolTest, StopFromInsideATaskReturnsAndTheRestStillRuns) {
  pool_->config_min_work_num = 3;
  pool_->config_grow_work_if_task_num = 0;
  pool_->Start();
  std::atomic<int> stops_returned{0}, ran{0};
  Gate gate;
  testsupport::Barrier both_running(3);  // the two tasks and the test, once it has posted
  // Two tasks stop the pool at the same moment on two workers: neither may wait for the other.
  for (const char* group : {"a", "b"}) {
    EXPECT_FALSE(pool_->PostTask(group, MakeTask([&, waiter = gate.waiter()](MultiGroupTaskRec&) {
                                   both_running.ArriveAndWait();
                                   pool_->Stop();
                                   ++stops_returned;
                                   waiter.Wait();
                                 })));
    for (int i = 0; i < 5; ++i) {
      EXPECT_FALSE(pool_->PostTask(group, MakeTask([&](MultiGroupTaskRec&) { ++ran; })));
    }
  }
  both_running.ArriveAndWait();
  ASSERT_TRUE(WaitFor([&] { return stops_returned.load() == 2; }));
  EXPECT_EQ(pool_->PostTask("a", MakeTask([](MultiGroupTaskRec&) {})).Text(),
            "[停止工作]不能压入任务");
  gate.Open();
  // The workers drain the queues by themselves: no later Stop of another thread is needed.
  EXPECT_TRUE(WaitFor([&] { return ran.load() == 10; }));
  pool_->Stop();
  EXPECT_EQ(pool_->worker_num.load(), 0);

  // More groups queued than the list of ready channels holds, while every worker is blocked: the
  // workers of the pool stopped from a task still run them all.
  auto crowded = NewMultiGroupTask();
  crowded->config_min_work_num = 2;
  crowded->config_grow_work_if_task_num = 0;
  crowded->Start();
  Gate release;
  testsupport::Barrier blocked(3);
  std::atomic<int> crowd_ran{0};
  for (int g = 0; g < 2; ++g) {
    ASSERT_FALSE(crowded->PostTask(Any(-1 - g),
                                   MakeTask([&, g, waiter = release.waiter()](MultiGroupTaskRec&) {
                                     blocked.ArriveAndWait();
                                     waiter.Wait();
                                     if (g == 0) crowded->Stop();
                                   })));
  }
  blocked.ArriveAndWait();
  constexpr int kCrowd = 400;
  for (int g = 0; g < kCrowd; ++g) {
    ASSERT_FALSE(crowded->PostTask(Any(g), MakeTask([&](MultiGroupTaskRec&) { ++crowd_ran; })));
  }
  release.Open();
  EXPECT_TRUE(WaitFor([&] { return crowd_ran.load() == kCrowd; })) << crowd_ran.load();
  crowded->Stop();

  // No worker: Stop runs the task on its own thread, and the task's Stop must not wait for it.
  auto lone = NewMultiGroupTask();
  bool inner_returned = false;
  ASSERT_FALSE(lone->PostTask("g", MakeTask([&](MultiGroupTaskRec&) {
                                lone->Stop();
                                inner_returned = true;
                              })));
  lone->Stop();
  EXPECT_TRUE(inner_returned);
}

// Counts thread starts and lets every one through.
std::atomic<int> thread_starts{0};
bool CountedThreadStart() {
  ++thread_starts;
  return true;
}

// A burst of blocking tasks across many groups gets a worker for each group at once; a burst in
// one group whose task blocks adds no worker that could only wait.
TEST_F(TaskPoolTest, BurstsAcrossGroupsGrowThePoolAndOneBlockedGroupDoesNot) {
  pool_->Start();
  ASSERT_TRUE(WaitFor([&] { return pool_->worker_num.load() == 5; }));
  std::this_thread::sleep_for(5ms);  // settled: the workers are asleep
  Gate gate;
  std::atomic<int> running{0};
  constexpr int kGroups = 30;
  for (int g = 0; g < kGroups; ++g) {
    ASSERT_FALSE(pool_->PostTask(Any(g), MakeTask([&, waiter = gate.waiter()](MultiGroupTaskRec&) {
                                   ++running;
                                   waiter.Wait();
                                 })));
  }
  // Under the old rule (a worker only when none is idle) about 6 ran while the rest waited.
  EXPECT_TRUE(WaitFor([&] { return running.load() == kGroups; })) << running.load();
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return pool_->popcnt.load() == kGroups; }));
  ASSERT_TRUE(WaitFor([&] { return pool_->worker_num.load() == 5; }));

  // Every worker blocked, one of them in the group that then gets 300 more tasks: no thread
  // starts, since a new worker could only wait for the blocked one. Only the starts during those
  // posts count: the blocking posts may start a scout (a post may read the waiting groups before
  // workers take them up, and the idle workers after), which is no fault. The hook is in place
  // before any of these posts, so that it never changes while a thread starts.
  thread_starts = 0;
  platform::SetThreadStartHook(CountedThreadStart);
  Gate blocked;
  std::atomic<int> started{0}, done{0};
  for (int g = 0; g < 5; ++g) {
    ASSERT_FALSE(
        pool_->PostTask(Any(g), MakeTask([&, waiter = blocked.waiter()](MultiGroupTaskRec&) {
                          ++started;
                          waiter.Wait();
                          ++done;
                        })));
  }
  ASSERT_TRUE(WaitFor([&] { return started.load() == 5; }));
  const int starts_before = thread_starts.load();
  for (int i = 0; i < 300; ++i) {
    ASSERT_FALSE(pool_->PostTask(Any(0), MakeTask([&](MultiGroupTaskRec&) { ++done; })));
  }
  std::this_thread::sleep_for(20ms);  // 20 scout watches, had one started
  EXPECT_EQ(thread_starts.load(), starts_before);
  blocked.Open();
  ASSERT_TRUE(WaitFor([&] { return done.load() == 305; }));
}

// A group is marked as waiting only while it has tasks and no worker: a worker taking it up
// while the post marks it must not leave the mark behind (it would count a waiting group that is
// not there, and make the pool grow for it).
TEST_F(TaskPoolTest, NoGroupIsLeftMarkedAsWaitingOnceItsTasksHaveRun) {
  pool_->config_min_work_num = 2;
  pool_->Start();
  std::atomic<int> ran{0};
  int posted = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<std::thread> posters;
    for (int p = 0; p < 2; ++p) {
      posters.emplace_back([&, p] {
        for (int g = 0; g < 20; ++g) {
          EXPECT_FALSE(
              pool_->PostTask(Any(p * 1000 + g), MakeTask([&](MultiGroupTaskRec&) { ++ran; })));
        }
      });
    }
    for (std::thread& poster : posters) poster.join();
    posted += 40;
    ASSERT_TRUE(WaitFor([&] { return ran.load() == posted; }));
    ASSERT_TRUE(WaitFor([&] { return TaskPoolTestPeer::AwaitingGroups(*pool_) == 0; }, 100ms))
        << "round " << round;
  }
}

// Thread starts the test lets through before the system "refuses" every further one.
std::atomic<int> allowed_starts{0};
std::atomic<int> refused_starts{0};
bool LimitedThreadStart() {
  if (allowed_starts.fetch_sub(1) > 0) return true;
  ++refused_starts;
  return false;
}

// A scout whose worker start the system refuses ends; it does not try again every watch.
TEST_F(TaskPoolTest, AScoutWhoseWorkerStartIsRefusedStopsTrying) {
  pool_->config_grow_work_if_task_num = 1000;  // only the scout adds workers
  pool_->Start();
  ASSERT_TRUE(WaitFor([&] { return pool_->worker_num.load() == 5; }));
  Gate gate;
  std::atomic<int> running{0};
  for (int g = 0; g < 5; ++g) {  // every worker blocked
    ASSERT_FALSE(pool_->PostTask(Any(g), MakeTask([&, waiter = gate.waiter()](MultiGroupTaskRec&) {
                                   ++running;
                                   waiter.Wait();
                                 })));
  }
  ASSERT_TRUE(WaitFor([&] { return running.load() == 5; }));
  allowed_starts = 1;  // the scout
  refused_starts = 0;
  platform::SetThreadStartHook(LimitedThreadStart);
  // Waiting groups: a scout starts and finds no worker to add. Their tasks block too: a scout
  // whose watch ended before the last posts (a slow machine) takes a group up itself, and is then
  // blocked like the others, so that a later post's scout is refused instead.
  for (int g = 5; g < 8; ++g) {
    ASSERT_FALSE(pool_->PostTask(
        Any(g), MakeTask([waiter = gate.waiter()](MultiGroupTaskRec&) { waiter.Wait(); })));
  }
  ASSERT_TRUE(WaitFor([&] { return refused_starts.load() >= 1; }));
  std::this_thread::sleep_for(50ms);  // 50 watches
  // One refusal per scout, and a post starts a scout only when none runs: at most one per post
  // (a slow post may come after the first scout has ended), where retrying gave about 45.
  EXPECT_LE(refused_starts.load(), 3);
  platform::SetThreadStartHook(nullptr);
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return pool_->popcnt.load() == 8; }));
}

TEST_F(TaskPoolTest, ReleaseChannelReportsWorkAndStillCaches) {
  MultiGroupTaskChannelPtr channel = pool_->onNewChannel();
  channel->task_current_work_cnt = 1;
  testing::internal::CaptureStderr();
  pool_->releaseChannel(channel);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "releaseChannel err: task_current_work_cnt(1)");
  EXPECT_EQ(pool_->channelPool.Get(), channel);
}

TEST_F(TaskPoolTest, TraceLinesAndTheEndWorkBugReport) {
  DebugMode() = 1;
  MultiGroupTaskChannelPtr channel = pool_->onNewChannel();
  channel->id = "g";
  ASSERT_NE(channel->entryInfo, nullptr);
  EXPECT_FALSE(channel->tryBeginWork());  // nothing queued
  ASSERT_FALSE(channel->Push(MakeTask([](MultiGroupTaskRec&) {})));
  const uint64_t tid = GetCurrentThreadID().value;
  EXPECT_TRUE(channel->tryBeginWork());
  EXPECT_FALSE(channel->tryBeginWork());  // one worker at most
  EXPECT_TRUE(channel->endWork());
  EXPECT_FALSE(channel->last_activity.IsZero());

  std::vector<std::string> lines;
  channel->entryInfo->Range([&](const Values& entry) {
    lines.push_back(SprintValues(entry));
    return true;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{Sprintf("+[%d]tryBeginWork :1 (1)", tid),
                                             Sprintf("-[%d]endWork : 1 -> 0 (0)", tid)}));

  testing::internal::CaptureStderr();
  EXPECT_TRUE(channel->endWork());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            Sprintf("[BUG][g]endWork cnt err:-1, (-1), debuginfo \n "
                    "+[%d]tryBeginWork :1 (1)\r\n-[%d]endWork : 1 -> 0 (0)\r\n"
                    "-[%d]endWork : 0 -> -1 (-1)\r\n\r\n",
                    tid, tid, tid));
  EXPECT_EQ(channel->task_current_work_cnt.load(), -1);  // not repaired

  DebugMode() = 0;
  testing::internal::CaptureStderr();
  channel->endWork();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[BUG][g]endWork cnt err:-2, (-2)\r\n");

  // The trace keeps the last 20 lines; with no limit any number of workers get in.
  DebugMode() = 1;
  channel->task_current_work_cnt = 0;
  channel->work_max_cnt = 0;
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(channel->tryBeginWork());
  EXPECT_EQ(channel->entryInfo->Range([](const Values&) { return true; }), 20);
}

TEST(TaskChannelTest, StringShowsTheCountersAndAShortId) {
  auto pool = NewMultiGroupTask();
  struct Case {
    Any id;
    std::string want;
  } cases[] = {
      {"log", R"({"id":"log","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
      {"", R"({"current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
      {Any(),
       R"({"id":"<nil>","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
      {Any(42), R"({"id":"42","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
      {std::string(40, 'x'),
       R"({"id":")" + std::string(32, 'x') +
           R"(","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
      {Repeat("日志", 17),  // cut by characters, not bytes
       R"({"id":")" + Repeat("日志", 16) +
           R"(","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
      {"a\"b",
       R"({"id":"a\"b","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
  };
  for (const Case& c : cases) {
    MultiGroupTaskChannelPtr channel = pool->onNewChannel();
    channel->id = c.id;
    EXPECT_EQ(channel->String(), c.want);
    EXPECT_EQ(Sprintf("%v", channel), c.want);
  }
}

TEST(ThreadIdTest, StableWithinAThreadAndDistinctBetweenThreads) {
  auto [id, err] = GetCurrentThreadID();
  EXPECT_FALSE(err);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetCurrentThreadID().value, id);
  std::set<uint64_t> ids{id};
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      uint64_t mine = GetCurrentThreadID().value;
      EXPECT_EQ(GetCurrentThreadID().value, mine);
      std::lock_guard<std::mutex> guard(mu);
      ids.insert(mine);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_FALSE(GetCallStack().empty());
}

}  // namespace
}  // namespace utils
