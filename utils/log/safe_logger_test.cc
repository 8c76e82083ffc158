#include "utils/log/safe_logger.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <new>
#include <thread>
#include <type_traits>

#include "testsupport/allocation_seam.h"
#include "testsupport/run_program.h"
#include "testsupport/wait_for.h"
#include "utils/core/failure.h"
#include "utils/log/direct_logger.h"
#include "utils/log/logger_test_hooks.h"
#include "utils/sync/recycle_pool.h"

namespace utils {

// A named caller, outside the unnamed namespace, for the record's Source.
constexpr int kHelperLine = __LINE__ + 1;
void LogFromHelper(ILogger& logger, int n) { logger.Err({"n=", n}); }

namespace {

// Keeps every record it is given; can hold the worker inside LogWrite.
class CollectingWriter : public ILogWriter {
 public:
  void LogWrite(const std::shared_ptr<const LogRecord>& record) override {
    std::unique_lock<std::mutex> lock(mu_);
    records_.push_back(record);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !blocked_; });
    if (fail_on_ == records_.size()) throw Failure(Any("writer failed"));
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++closes_;
  }
  void Block() {
    std::lock_guard<std::mutex> lock(mu_);
    blocked_ = true;
  }
  void Unblock() {
    std::lock_guard<std::mutex> lock(mu_);
    blocked_ = false;
    changed_.notify_all();
  }
  // Waits until the worker is inside LogWrite.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void FailOnRecord(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_on_ = n;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r->Msg);
    return out;
  }
  std::vector<std::shared_ptr<const LogRecord>> Records() {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }
  // Hands the records over, leaving the caller their only holder.
  std::vector<std::shared_ptr<const LogRecord>> TakeRecords() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(records_);
  }
  int Closes() {
    std::lock_guard<std::mutex> lock(mu_);
    return closes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<const LogRecord>> records_;  // guarded by mu_
  bool blocked_ = false;                                   // guarded by mu_
  bool entered_ = false;                                   // guarded by mu_
  size_t fail_on_ = 0;                                     // guarded by mu_
  int closes_ = 0;                                         // guarded by mu_
};

TEST(SafeLoggerTest, RecordsReachTheWritersInOrderAndCloseWritesEveryQueuedRecord) {
  auto [logger, err] = NewSafeLogger(0);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<CollectingWriter>();
  auto second = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  logger->AddWriter(second);
  ILogger& log = *logger;
  const int line = __LINE__ + 1;
  LogFromHelper(log, 1);
  log.Err();
  log.Err({"text", 42, 7});
  log.WarnTypef("gps", "%d-%s", {5, "x"});
  log.Infof("plain");
  log.Debug({1, 2});
  for (int i = 0; i < 1000; ++i) log.Info({i});
  logger->Close();
  log.Err({"after close"});

  std::vector<std::string> messages = writer->Messages();
  ASSERT_EQ(messages.size(), 1006u);
  EXPECT_EQ(messages[0], "n=1");
  EXPECT_EQ(messages[1], "");
  EXPECT_EQ(messages[2], "text42 7");
  EXPECT_EQ(messages[3], "5-x");
  EXPECT_EQ(messages[4], "plain");
  EXPECT_EQ(messages[5], "1 2");
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(messages[6 + i], std::to_string(i));
  EXPECT_EQ(second->Messages(), messages);
  EXPECT_EQ(writer->Closes(), 1);
  EXPECT_EQ(second->Closes(), 1);

  auto records = writer->Records();
  EXPECT_EQ(records[0]->Level, 6);
  EXPECT_EQ(records[0]->Source, "utils::LogFromHelper:" + std::to_string(kHelperLine));
  EXPECT_EQ(records[0]->Typestr, "");
  EXPECT_TRUE(records[0]->Created.Loc().is_local());
  EXPECT_EQ(records[3]->Level, 5);
  EXPECT_EQ(records[3]->Typestr, "gps");
  EXPECT_EQ(records[4]->Level, 4);
  EXPECT_EQ(records[5]->Level, 2);
  EXPECT_EQ(records[1]->Source.substr(records[1]->Source.rfind(':') + 1), std::to_string(line + 1));
}

TEST(SafeLoggerTest, FlushReturnsOnceEarlierRecordsAreWritten) {
  auto [logger, err] = NewSafeLogger(0);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  for (int i = 0; i < 300; ++i) logger->Err({i});
  logger->Flush();
  EXPECT_EQ(writer->Messages().size(), 300u);
  logger->Close();
  logger->Flush();  // closed: returns at once
  EXPECT_EQ(writer->Messages().size(), 300u);
}

// The queue is empty while the worker still writes what it took: Flush waits for that too.
TEST(SafeLoggerTest, FlushWaitsForTheRecordTheWorkerIsWriting) {
  auto [logger, err] = NewSafeLogger(0);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  logger->Flush();  // nothing queued: returns at once
  writer->Block();
  logger->Err({"in hand"});
  writer->WaitEntered();
  std::future<void> flushed = std::async(std::launch::async, [&] { logger->Flush(); });
  EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  writer->Unblock();
  flushed.get();
  EXPECT_EQ(writer->Messages(), (std::vector<std::string>{"in hand"}));
  logger->Close();
}

TEST(SafeLoggerTest, CloseWithoutWritersReturns) {
  auto [logger, err] = NewSafeLogger(1024);
  ASSERT_FALSE(err);
  logger->Err({"nobody listens"});
  logger->Close();
  SUCCEED();
}

TEST(SafeLoggerTest, FullQueueDropsRecordsWithAThrottledNotice) {
  auto [logger, err] = NewSafeLogger(1024);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  Time now = Time::FromCivil(2022, 1, 11, 14, 0, 0, 0, Location::UTC());
  std::mutex clock_mu;
  LoggerTestHooks::SetClock(*logger, [&] {
    std::lock_guard<std::mutex> lock(clock_mu);
    return now;
  });
  auto advance = [&](int seconds) {
    std::lock_guard<std::mutex> lock(clock_mu);
    now = Time::FromUnix(now.UnixSeconds() + seconds, 0, Location::UTC());
  };
  writer->Block();
  logger->Err({"first"});
  writer->WaitEntered();  // the worker holds "first"; the queue is empty
  for (int i = 0; i < 1024; ++i) logger->Err({i});

  testing::internal::CaptureStderr();
  logger->Err({"dropped 1"});
  std::string first_notice = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  advance(120);
  logger->Err({"dropped 2"});
  std::string within = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  advance(1);
  logger->Err({"dropped 3"});
  std::string after = testing::internal::GetCapturedStderr();

  EXPECT_NE(first_notice.find("]日志堆积[1024]已经满了, 最大缓存数量[1024], 压入日志将被忽略, "
                              "当前日志执行:0x"),
            std::string::npos)
      << first_notice;
  EXPECT_EQ(first_notice.back(), '\n');
  EXPECT_EQ(std::count(first_notice.begin(), first_notice.end(), '\n'), 1);
  EXPECT_EQ(within, "");
  EXPECT_NE(after.find("日志堆积[1024]"), std::string::npos) << after;

  writer->Unblock();
  testing::internal::CaptureStderr();
  logger->Close();
  logger->Close();  // said once
  std::string closing = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(closing.starts_with("[")) << closing;
  EXPECT_TRUE(closing.ends_with("]日志堆积超过最大缓存数量[1024], 共忽略日志[3]条\n")) << closing;
  EXPECT_EQ(std::count(closing.begin(), closing.end(), '\n'), 1) << closing;
  std::vector<std::string> messages = writer->Messages();
  ASSERT_EQ(messages.size(), 1025u);
  EXPECT_EQ(messages.back(), "1023");
}

TEST(SafeLoggerTest, UnlimitedQueueNeverDrops) {
  auto [logger, err] = NewSafeLogger(0);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  writer->Block();
  logger->Err({"first"});
  writer->WaitEntered();
  for (int i = 0; i < 3000; ++i) logger->Err({i});
  writer->Unblock();
  testing::internal::CaptureStderr();
  logger->Close();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Taken by the worker in one go, across many chunks of the queue.
  std::vector<std::string> messages = writer->Messages();
  ASSERT_EQ(messages.size(), 3001u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(messages[i + 1], std::to_string(i));
}

// Logs on its logger while it is printed for a record of that logger.
class SelfLoggingValue : public Stringer {
 public:
  explicit SelfLoggingValue(ILogger& logger) : logger_(logger) {}
  std::string String() const override {
    logger_.Err({"inner record"});
    return "outer value";
  }

 private:
  ILogger& logger_;
};

TEST(SafeLoggerTest, AValueMayLogWhileItIsPrintedForARecord) {
  auto [logger, err] = NewSafeLogger(0);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  logger->Errf("%s: %v", {"outer", std::make_shared<SelfLoggingValue>(*logger)});
  logger->Err({"after"});
  logger->Close();
  EXPECT_EQ(writer->Messages(),
            (std::vector<std::string>{"inner record", "outer: outer value", "after"}));
}

TEST(SafeLoggerTest, AFailingWriterDoesNotSilenceTheLogger) {
  testsupport::ScopedWorkDir work;

  auto [logger, err] = NewSafeLogger(0);
  ASSERT_FALSE(err);
  auto failing = std::make_shared<CollectingWriter>();
  auto healthy = std::make_shared<CollectingWriter>();
  failing->FailOnRecord(2);
  logger->AddWriter(failing);
  logger->AddWriter(healthy);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 5; ++i) logger->Err({i});
  logger->Close();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(failing->Messages().size(), 5u);
  EXPECT_EQ(healthy->Messages().size(), 5u);
  EXPECT_EQ(failing->Closes(), 1);
  EXPECT_NE(out.find("writer failed"), std::string::npos);
  EXPECT_FALSE(std::filesystem::is_empty("log"));
}

TEST(SafeLoggerTest, ConcurrentProducersAndCloseRacingThem) {
  auto [logger, err] = NewSafeLogger(1024);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) logger->Errf("%d-%d", {t, i});
    });
  }
  while (writer->Messages().size() < 200) std::this_thread::yield();
  logger->Close();
  stop = true;
  for (auto& p : producers) p.join();
  EXPECT_EQ(writer->Closes(), 1);
  // Each producer's records arrive in the order it logged them.
  std::vector<int> last(4, -1);
  for (const std::string& m : writer->Messages()) {
    int t = m[0] - '0';
    int i = std::stoi(m.substr(2));
    EXPECT_GT(i, last[t]) << m;
    last[t] = i;
  }
}

using testsupport::WaitFor;

// A writer that re-enters its logger from the worker thread: on the record "close" it closes the
// logger; on "drop" it lets go of the logger, which may be the last reference.
class ReenteringWriter : public CollectingWriter {
 public:
  void Hold(std::shared_ptr<SafeLogger> logger) {
    std::lock_guard<std::mutex> lock(held_mu_);
    held_ = std::move(logger);
  }
  void LogWrite(const std::shared_ptr<const LogRecord>& record) override {
    CollectingWriter::LogWrite(record);
    std::shared_ptr<SafeLogger> logger;
    {
      std::lock_guard<std::mutex> lock(held_mu_);
      if (record->Msg == "close") logger = held_;
      if (record->Msg == "drop") logger = std::move(held_);
    }
    if (logger != nullptr && record->Msg == "close") logger->Close();
    // Leaving here drops the logger, on the worker thread.
  }

 private:
  std::mutex held_mu_;
  std::shared_ptr<SafeLogger> held_;  // guarded by held_mu_
};

TEST(SafeLoggerWedgeTest, WriterClosingOrDroppingItsLoggerDoesNotWaitForItself) {
  for (const char* action : {"close", "drop"}) {
    auto writer = std::make_shared<ReenteringWriter>();
    auto [logger, err] = NewSafeLogger(0);
    ASSERT_FALSE(err);
    logger->AddWriter(writer);
    writer->Hold(logger);
    writer->Block();
    logger->Err({"hold"});
    writer->WaitEntered();
    logger->Err({action});
    logger->Err({"queued before the close"});
    // For "drop" the writer now holds the last reference.
    if (std::string(action) == "drop") logger.reset();
    writer->Unblock();
    if (!WaitFor([&] { return writer->Closes() == 1; })) {
      // The worker waits for itself: leave it and its logger be, so the test can end.
      new std::shared_ptr<SafeLogger>(std::move(logger));
      FAIL() << action << ": the worker never finished";
    }
    // The drain went on after the writer returned.
    EXPECT_EQ(writer->Messages(),
              (std::vector<std::string>{"hold", action, "queued before the close"}))
        << action;
    if (logger != nullptr) logger->Close();  // returns: the worker has ended
    writer->Hold(nullptr);                   // the writer and its logger held each other
  }
}

TEST(SafeLoggerWedgeTest, NullRecordIsRefusedAndTheWorkerGoesOn) {
  auto [logger, err] = NewSafeLogger(0);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  logger->innerPushCache(nullptr);
  logger->Err({"after"});
  logger->Close();
  EXPECT_EQ(writer->Messages(), std::vector<std::string>{"after"});
  EXPECT_EQ(writer->Closes(), 1);
}

TEST(SafeLoggerWedgeTest, OnlyNewSafeLoggerMakesALogger) {
  static_assert(!std::is_default_constructible_v<SafeLogger>);
  SUCCEED();
}

// Before any writer ran, and after a writer has finished, the overload notice shows 0 ms.
TEST(SafeLoggerWedgeTest, OverloadNoticeWithoutARunningWriterShowsZeroMilliseconds) {
  // A clock that moves on 1000 s at every reading: a duration counted from a start that is missing
  // or no longer current would show.
  std::atomic<int64_t> readings{0};
  auto [logger, err] = NewSafeLogger(1);
  ASSERT_FALSE(err);
  LoggerTestHooks::SetClock(*logger, [&] {
    return Time::FromUnix(1700000000 + 1000 * readings.fetch_add(1), 0, Location::UTC());
  });
  // Once the worker has written everything and waits, two records in a row usually find the queue
  // full while no writer runs.
  auto overloadNotice = [&] {
    std::string notice;
    for (int attempt = 0; attempt < 1000 && notice.empty(); ++attempt) {
      logger->Flush();
      testing::internal::CaptureStderr();
      logger->Err({"a"});
      logger->Err({"b"});
      notice = testing::internal::GetCapturedStderr();
    }
    return notice;
  };
  std::string before = overloadNotice();
  EXPECT_NE(before.find("当前日志执行:<nil>, 耗时:0 ms\n"), std::string::npos) << before;

  auto writer = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  logger->Flush();  // the queue is empty: the next record is kept
  logger->Err({"written"});
  logger->Flush();
  const std::vector<std::string> got = writer->Messages();
  ASSERT_FALSE(got.empty());
  ASSERT_EQ(got.back(), "written");
  std::string after = overloadNotice();
  EXPECT_EQ(after.find("<nil>"), std::string::npos) << after;  // the writer that ran last
  EXPECT_NE(after.find(", 耗时:0 ms\n"), std::string::npos) << after;
  logger->Close();
}

// A writer that fails on every record.
class FailingWriter : public ILogWriter {
 public:
  void LogWrite(const std::shared_ptr<const LogRecord>& record) override {
    throw std::runtime_error("cannot write " + record->Msg);
  }
  void Close() override {}
};

// A writer failing on every record leaves one dump; its later failures are counted and reported at
// most once a minute and at Close. Both loggers that run writers share the rule.
TEST(WriterFailuresTest, AWriterFailingOnEveryRecordIsDumpedOnceAndCounted) {
  struct Case {
    const char* name;
    // A logger that hands records to `writers`, its failure reports timed by `clock`.
    std::shared_ptr<FormattingLogger> (*make)(std::vector<std::shared_ptr<ILogWriter>> writers,
                                              std::function<Time()> clock);
  };
  const Case cases[] = {
      {"SafeLogger",
       [](std::vector<std::shared_ptr<ILogWriter>> writers,
          std::function<Time()> clock) -> std::shared_ptr<FormattingLogger> {
         auto [logger, err] = NewSafeLogger(0);
         if (err) return nullptr;
         LoggerTestHooks::SetClock(*logger, std::move(clock));
         for (auto& writer : writers) logger->AddWriter(writer);
         return logger;
       }},
      {"DirectLogger",
       [](std::vector<std::shared_ptr<ILogWriter>> writers,
          std::function<Time()> clock) -> std::shared_ptr<FormattingLogger> {
         auto logger = std::make_shared<DirectLogger>(std::move(writers));
         LoggerTestHooks::SetClock(*logger, std::move(clock));
         return logger;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedWorkDir work;
    auto failing = std::make_shared<FailingWriter>();
    auto healthy = std::make_shared<CollectingWriter>();
    std::mutex clock_mu;
    Time now = Time::FromCivil(2022, 1, 11, 14, 0, 0, 0, Location::UTC());
    std::shared_ptr<FormattingLogger> logger = c.make({failing, healthy}, [&] {
      std::lock_guard<std::mutex> lock(clock_mu);
      return now;
    });
    ASSERT_NE(logger, nullptr);
    auto log = [&](int n) {
      for (int i = 0; i < n; ++i) logger->Err({i});
      if (auto* safe = dynamic_cast<SafeLogger*>(logger.get())) safe->Flush();
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log(100);  // the first failure is dumped; 99 are counted
    std::string within_the_minute = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    {
      std::lock_guard<std::mutex> lock(clock_mu);
      now = Time::FromUnix(now.UnixSeconds() + 60, 0, Location::UTC());
    }
    log(1);    // a minute on: 100 reported
    log(199);  // within the next minute: nothing
    std::string after_a_minute = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    logger->Close();  // the rest: 199
    logger->Close();  // nothing more
    std::string at_close = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(within_the_minute, "");
    // One line: "[" NowString "]日志输出" the writer "自首次失败(已存储异常文件)后又失败" N "次".
    auto reported = [](const std::string& line) -> std::string {
      const std::string middle = "自首次失败(已存储异常文件)后又失败";
      size_t at = line.find(middle);
      if (line.size() < 22 || line[0] != '[' || line[20] != ']' ||
          line.compare(21, std::string("日志输出0x").size(), "日志输出0x") != 0 ||
          at == std::string::npos || !line.ends_with("次\n") ||
          std::count(line.begin(), line.end(), '\n') != 1) {
        return "bad line: " + line;
      }
      at += middle.size();
      return line.substr(at, line.size() - at - std::string("次\n").size());
    };
    EXPECT_EQ(reported(after_a_minute), "100");
    EXPECT_EQ(reported(at_close), "199");
    size_t dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator("log")) {
      (void)entry;
      ++dumps;
    }
    EXPECT_EQ(dumps, 1u);
    EXPECT_EQ(healthy->Messages().size(), 300u);
  }
}

// Keeps the records it is given without allocating (up to its room). On a record whose message
// begins with "fail next", it empties the worker's pool of spare records and makes the worker's
// next allocation fail: the one that makes a record for the next message.
class StarvingWriter : public ILogWriter {
 public:
  StarvingWriter() {
    records_.reserve(64);
    drained_.reserve(16384);
  }
  ~StarvingWriter() override {
    for (LogRecord* record : drained_) RecyclePool<LogRecord>::GiveBack(record);
  }
  void LogWrite(const std::shared_ptr<const LogRecord>& record) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (records_.size() < records_.capacity()) records_.push_back(record);
    if (!record->Msg.starts_with("fail next")) return;
    // Spare records until the pool has none left: then every take makes one. (A pool that still
    // has spares allocates at most once in a row, when its room for a batch of them grows.)
    for (int in_a_row = 0; in_a_row < 2 && drained_.size() < drained_.capacity();) {
      const int64_t before = testsupport::ThreadAllocations();
      drained_.push_back(RecyclePool<LogRecord>::Take());
      in_a_row = testsupport::ThreadAllocations() != before ? in_a_row + 1 : 0;
    }
    testsupport::FailOneThreadAllocationAfter(0);
  }
  void Close() override {}
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r->Msg);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<const LogRecord>> records_;  // guarded by mu_
  std::vector<LogRecord*> drained_;                        // guarded by mu_
};

// Runs Flush on a thread of its own; true when it returned within a minute (the worker may be
// writing a dump first, which under Wine on a busy machine has taken over ten seconds). A Flush
// that hangs is left running, with its logger held, so that the test can end.
bool FlushReturns(const std::shared_ptr<SafeLogger>& logger) {
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> done = returned->get_future();
  std::thread([logger, returned] {
    logger->Flush();
    returned->set_value();
  }).detach();
  return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

// A record the worker cannot make for want of memory is lost, counted and reported, and the worker
// goes on: later records are written, and Flush and Close return.
TEST(SafeLoggerFailureTest, TheWorkerSurvivesAFailedAllocationAndCountsTheLostRecord) {
  testsupport::ScopedWorkDir work;
  auto [logger, err] = NewSafeLogger(0);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<StarvingWriter>();
  logger->AddWriter(writer);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logger->Err({"fail next 1"});
  logger->Err({"lost 1"});
  logger->Err({"written"});
  const bool flushed = FlushReturns(logger);
  logger->Err({"fail next 2"});
  logger->Err({"lost 2"});
  logger->Err({"written too"});
  const bool flushed_again = FlushReturns(logger);
  const std::string before_close = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  logger->Close();
  const std::string at_close = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(flushed);
  ASSERT_TRUE(flushed_again);
  EXPECT_EQ(writer->Messages(),
            (std::vector<std::string>{"fail next 1", "written", "fail next 2", "written too"}));
  EXPECT_EQ(logger->lostcnt.load(), 2);
  // The first failure is dumped, the second counted and reported at Close with the total.
  EXPECT_EQ(before_close, "");
  EXPECT_NE(out.find("std::bad_alloc"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::is_empty("log"));
  EXPECT_NE(at_close.find("]日志处理自首次失败(已存储异常文件)后又失败1次\n"), std::string::npos)
      << at_close;
  EXPECT_TRUE(at_close.ends_with("]日志处理失败, 共丢失日志[2]条\n")) << at_close;
}

// A record whose texts cannot be copied into the queue for want of memory is not queued: the log
// call fails, and the slot it was to fill is not written as a record.
TEST(SafeLoggerFailureTest, AFailedCopyIntoTheQueueLeavesNoRecordBehind) {
  auto [logger, err] = NewSafeLogger(0);
  ASSERT_FALSE(err);
  auto writer = std::make_shared<CollectingWriter>();
  logger->AddWriter(writer);
  auto log = [&](std::string_view typestr, const char* message) {
    logger->Log(kLevelError, typestr, message, SourceLoc::current());
  };
  // Warm: the call site's source text is made, and the queue has chunks on both sides.
  for (int i = 0; i < 3; ++i) {
    log("t", "warm");
    logger->Flush();
  }
  const std::string long_type(200, 't');  // longer than any slot's room so far
  testsupport::FailOneThreadAllocationAfter(0);
  EXPECT_THROW(log(long_type, "failed"), std::bad_alloc);
  testsupport::StopFailingThreadAllocations();
  log("t", "after");
  logger->Flush();
  EXPECT_EQ(writer->Messages(), (std::vector<std::string>{"warm", "warm", "warm", "after"}));
  logger->Close();
}

TEST(PooledRecordTest, LargeBuffersAreFreedWhenARecordReturnsToThePool) {
  std::shared_ptr<LogRecord> record = NewPooledRecord();
  const LogRecord* raw = record.get();
  record->Msg.assign(size_t{1} << 20, 'x');
  record->Source.assign(kPooledRecordRoom, 's');  // within the bound: kept
  record->Buf.resize(size_t{1} << 20);
  record.reset();
  // The pool hands this thread's last given-back record out first.
  LogRecord* again = RecyclePool<LogRecord>::Take();
  EXPECT_EQ(again, raw);
  EXPECT_LE(again->Msg.capacity(), kPooledRecordRoom);
  EXPECT_LE(again->Buf.capacity(), kPooledRecordRoom);
  EXPECT_GE(again->Source.capacity(), kPooledRecordRoom);
  RecyclePool<LogRecord>::GiveBack(again);
}

// Large messages through a running logger leave neither the logging thread's formatting room nor
// the pooled records holding more than kPooledRecordRoom once the logger is gone.
TEST(PooledRecordTest, LargeMessagesLeaveNoLargeBuffersBehindTheLogger) {
  const std::string big(size_t{1} << 20, 'x');
  std::vector<const LogRecord*> written;
  {
    auto [logger, err] = NewSafeLogger(1);
    ASSERT_FALSE(err);
    auto writer = std::make_shared<CollectingWriter>();
    logger->AddWriter(writer);
    writer->Block();
    logger->Err({big, 1});
    writer->WaitEntered();
    testing::internal::CaptureStderr();  // the overload notice
    logger->Err({big, 2});               // queued
    logger->Err({big, 3});               // refused by the full queue, its message built
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(logger->dropcnt.load(), 1);
    writer->Unblock();
    logger->Close();
    const std::vector<std::shared_ptr<const LogRecord>> records = writer->TakeRecords();
    for (const auto& record : records) {
      EXPECT_GT(record->Msg.capacity(), kPooledRecordRoom);
      written.push_back(record.get());
    }
    ASSERT_EQ(written.size(), 2u);
    // Their last holder lets them go on this thread: they return to its cache.
  }
  EXPECT_LE(LoggerTestHooks::ThreadMessageRoom(), kPooledRecordRoom);
  std::vector<std::shared_ptr<LogRecord>> taken;
  for (size_t i = 0; i < written.size(); ++i) taken.push_back(NewPooledRecord());
  for (const auto& record : taken) {
    EXPECT_NE(std::find(written.begin(), written.end(), record.get()), written.end());
    EXPECT_LE(record->Msg.capacity(), kPooledRecordRoom);
  }
}

TEST(QualifiedFunctionNameTest, StripsReturnTypeAndParameters) {
  const std::pair<const char*, const char*> cases[] = {
      {"int gnss::DecodeRtcm1005V1(gnss::GnssStation&, std::span<const unsigned char>, int)",
       "gnss::DecodeRtcm1005V1"},
      {"void f()", "f"},
      {"virtual void a::B::Run()", "a::B::Run"},
      {"std::vector<int, std::allocator<int> > a::g(int)", "a::g"},
      {"a::C<int>::C()", "a::C<int>::C"},
      {"main", "main"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(QualifiedFunctionName(in), want) << in;
}

}  // namespace
}  // namespace utils
