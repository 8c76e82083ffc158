#include "utils/logfile/file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/folder.h"
#include "platform/test_files.h"
#include "testsupport/barrier.h"
#include "testsupport/run_program.h"
#include "testsupport/wait_for.h"
#include "utils/core/format.h"
#include "utils/logfile/buffered_file_writer.h"
#include "utils/logfile/rotate_file.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using testsupport::WaitFor;

std::shared_ptr<LogRecord> Record(int level, std::string msg, std::string type = "", int day = 11) {
  auto r = std::make_shared<LogRecord>();
  r->Level = level;
  r->Msg = std::move(msg);
  r->Typestr = std::move(type);
  r->Created = Time::FromCivil(2022, 1, day, 14, 3, 5, 0, Location::Local());
  return r;
}

// Each test runs in a fresh working folder.
class FileWriterTest : public testing::Test {
 protected:
  testsupport::ScopedWorkDir work_;
};

TEST(ConfigFileFormatTest, SplitsTheExtensionOfTheLastElement) {
  struct Case {
    const char* name;
    const char* fmt;
    const char* ext;
  };
  const Case cases[] = {
      {"logs/app%D.log", "logs/app%D", ".log"},
      {"a.d/file", "a.d/file", ""},
      {"noext", "noext", ""},
      {"a\\b.c", "a\\b", ".c"},
      {".log", "", ".log"},
      {"x/y.tar.gz", "x/y.tar", ".gz"},
  };
  for (const Case& c : cases) {
    LoggerTypeFileWriter writer;
    writer.ConfigFileFormat(c.name);
    EXPECT_EQ(writer.filenamefmt, c.fmt) << c.name;
    EXPECT_EQ(writer.fileext, c.ext) << c.name;
  }
}

TEST_F(FileWriterTest, FilesByTypeAndDateWithTheLevelFilter) {
  auto writer = NewLoggerTypeFileWriter("logs/app%D.log");
  writer->format = "%L %M\n";
  writer->logLvl = 4;
  writer->logLvlOp = 3;  // at or below INFO
  for (int level = 0; level < 8; ++level) writer->LogWrite(Record(level, "untyped"));
  writer->LogWrite(Record(4, "gps record", "gps"));
  writer->LogWrite(Record(4, "next day", "", 12));
  writer->Close();
  EXPECT_EQ(Read("logs/app2022-01-11.log"),
            "LV0 untyped\nLV1 untyped\nDEBG untyped\nTRAC untyped\nINFO untyped\n");
  EXPECT_EQ(Read("logs/app2022-01-11-gps.log"), "INFO gps record\n");
  EXPECT_EQ(Read("logs/app2022-01-12.log"), "INFO next day\n");
#ifndef _WIN32  // Windows files have no permission bits for others
  EXPECT_EQ(fs::status("logs/app2022-01-12.log").permissions() & fs::perms::others_all,
            fs::perms::none);
#endif
}

TEST_F(FileWriterTest, SizeLimitClosesAndTheNextRecordRotates) {
  auto writer = NewLoggerTypeFileWriter("app.log");
  writer->format = "%M";
  writer->max_file_size = 1000;
  for (int i = 0; i < 5; ++i) writer->LogWrite(Record(6, std::string(300, 'a' + i)));
  writer->Close();
  EXPECT_EQ(Read("app.log.1"), std::string(300, 'a') + std::string(300, 'b') +
                                   std::string(300, 'c') + std::string(300, 'd'));
  EXPECT_EQ(Read("app.log"), std::string(300, 'e'));
  EXPECT_FALSE(fs::exists("app.log.2"));
}

TEST_F(FileWriterTest, UnbufferedRecordsAppearAtOnceBufferedOnesByClose) {
  auto direct = NewLoggerTypeFileWriter("direct.log");
  direct->format = "%M\n";
  auto buffered = NewLoggerTypeFileWriter("buffered.log");
  buffered->format = "%M\n";
  buffered->cache_size = 65536;
  for (int i = 0; i < 3; ++i) {
    direct->LogWrite(Record(6, "line"));
    buffered->LogWrite(Record(6, "line"));
  }
  EXPECT_TRUE(WaitFor([] { return Read("direct.log") == "line\nline\nline\n"; }));
  buffered->Close();
  EXPECT_EQ(Read("buffered.log"), "line\nline\nline\n");
  direct->Close();
}

// Another process that shares the file rotated it away: the writer goes on in the file now at the
// name, without rotating it once more.
TEST_F(FileWriterTest, AFileRotatedByAnotherProcessIsLeftForTheOneAtItsName) {
  auto writer = NewLoggerTypeFileWriter("shared.log");
  writer->format = "%M\n";
  writer->LogWrite(Record(6, "one"));
  ASSERT_TRUE(WaitFor([] { return Read("shared.log") == "one\n"; }));
  fs::rename("shared.log", "shared.log.1");
  std::ofstream("shared.log", std::ios::binary) << "other\n";
  writer->LogWrite(Record(6, "two"));
  writer->Close();
  EXPECT_EQ(Read("shared.log.1"), "one\n");
  EXPECT_EQ(Read("shared.log"), "other\ntwo\n");
  EXPECT_FALSE(fs::exists("shared.log.2"));
}

TEST_F(FileWriterTest, RotationFromNoCopiesAndFromAFullSet) {
  std::ofstream("solo.log") << "current";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CheckRotateFile("solo.log"));
  EXPECT_EQ(Read("solo.log.1"), "current");
  EXPECT_FALSE(fs::exists("solo.log"));
  EXPECT_FALSE(fs::exists("solo.log.2"));

  std::ofstream("full.log") << "current";
  for (int n = 1; n <= 100; ++n) std::ofstream("full.log." + std::to_string(n)) << n;
  EXPECT_FALSE(CheckRotateFile("full.log"));
  EXPECT_EQ(Read("full.log.1"), "current");
  EXPECT_EQ(Read("full.log.2"), "1");
  EXPECT_EQ(Read("full.log.100"), "99");
  EXPECT_FALSE(fs::exists("full.log.101"));
  EXPECT_FALSE(CheckRotateFile("missing.log"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FileWriterTest, FailedMovesAreSummarisedAndAnUnopenableFileReported) {
  std::ofstream("busy.log") << "current";
  // A folder in the way of the last move: .99 cannot replace it.
  fs::create_directories("busy.log.100/blocker");
  std::ofstream("busy.log.99") << "99";
  std::ofstream("busy.log.1") << "1";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CheckRotateFile("busy.log"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("]CheckRotateFile, errcnt:1, last err:rename busy.log.99 busy.log.100"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.substr(err.size() - 2), "\r\n");
  EXPECT_EQ(Read("busy.log.1"), "current");
  EXPECT_EQ(Read("busy.log.2"), "1");

  fs::create_directories("blocked");
  std::ofstream("blocked/file") << "x";
  auto writer = NewLoggerTypeFileWriter("blocked/file/app.log");
  writer->format = "%M\n";
  testing::internal::CaptureStderr();
  writer->LogWrite(Record(6, "lost"));
  writer->Close();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("FileLogWriter(\"blocked/file/app\"): ", 0), 0u) << err;
}

TEST_F(FileWriterTest, ANameThatExpandsToNothingOpensNoFile) {
  auto writer = NewLoggerTypeFileWriter(".log");
  testing::internal::CaptureStderr();
  writer->LogWrite(Record(6, "nowhere"));
  writer->Close();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "FileLogWriter(\"\"): the file name \".log\" gives an empty name; the record is not "
            "written\n");
  EXPECT_TRUE(fs::is_empty("."));
}

size_t CountLines(const fs::path& path) {
  std::string text = Read(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(FileWriterTest, AnAbsurdCacheSizeGetsABufferThatGrowsAsRecordsArrive) {
  // Reserving 100 GiB up front fails; the writer must neither crash nor lose the lines.
  auto writer = NewLoggerTypeFileWriter("big.log");
  writer->format = "%M\n";
  writer->cache_size = int64_t{100} << 30;
  for (int i = 0; i < 3; ++i) writer->LogWrite(Record(6, "kept"));
  writer->Close();
  EXPECT_EQ(Read("big.log"), "kept\nkept\nkept\n");
}

// The buffer grows with the data and never past its size; when it cannot grow, the data goes
// straight through after what is buffered, so nothing is lost or reordered.
TEST_F(FileWriterTest, TheBufferGrowsUpToItsSizeAndWritesThroughWhenItCannot) {
  constexpr size_t kSize = 1000;
  struct Case {
    const char* name;
    int allocations;  // that succeed; -1: all
    size_t most;      // the largest room the buffer had
  };
  const Case cases[] = {
      {"growing", -1, kSize},  // 256, 512, then the size rather than 1024
      {"no memory at all", 0, 0},
      {"no memory after the first", 1, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(c.name) + ".log";
    std::string error;
    auto file = platform::Folder::Anywhere()->OpenAppend(path, error);
    ASSERT_NE(file, nullptr) << error;
    int allowed = c.allocations;
    BufferedFileWriter writer(file.get(), kSize, [&allowed](size_t n) {
      if (allowed == 0) throw std::bad_alloc();
      if (allowed > 0) --allowed;
      return std::make_unique<char[]>(n);
    });
    std::string want;
    size_t most = 0;
    for (int i = 0; i < 200; ++i) {
      const std::string line = std::to_string(i) + std::string(i % 37, '.') + "\n";
      ASSERT_FALSE(writer.Write(line));
      want += line;
      most = std::max(most, writer.capacity());
    }
    ASSERT_FALSE(writer.Flush());
    EXPECT_EQ(Read(path), want);
    EXPECT_EQ(most, c.most);
  }
}

TEST_F(FileWriterTest, AHugeCacheSizeGetsABufferNoLargerThanTheCap) {
  EXPECT_EQ(LoggerTypeFileWriter().test_hooks.max_cache_size, int64_t{64} << 20);
  auto writer = NewLoggerTypeFileWriter("capped.log");
  writer->format = "%M\n";
  writer->cache_size = int64_t{1} << 40;
  writer->test_hooks.max_cache_size = 100;
  for (int i = 0; i < 50; ++i) writer->LogWrite(Record(6, "0123456789"));
  // Flushed in blocks of at most the cap, long before Close.
  EXPECT_TRUE(WaitFor([] { return Read("capped.log").size() >= 50 * 11 - 100; }));
  writer->Close();
  EXPECT_EQ(Read("capped.log").size(), 50u * 11);
}

TEST_F(FileWriterTest, SwitchingBackAfterAFailedOpenReopensTheFile) {
  auto writer = NewLoggerTypeFileWriter("d%D/app.log");
  writer->format = "%M\n";
  std::ofstream("d2022-01-12") << "a file where the next day's folder belongs";
  testing::internal::CaptureStderr();
  writer->LogWrite(Record(6, "first", "", 11));
  writer->LogWrite(Record(6, "lost", "", 12));  // its folder cannot be made
  writer->LogWrite(Record(6, "back", "", 11));  // the clock set back
  writer->LogWrite(Record(6, "again", "", 11));
  writer->Close();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("FileLogWriter(\"d%D/app\"): ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // Reopening an existing file rotates it, as after a restart.
  EXPECT_EQ(Read("d2022-01-11/app.log.1"), "first\n");
  EXPECT_EQ(Read("d2022-01-11/app.log"), "back\nagain\n");
}

TEST_F(FileWriterTest, DestroyingWithoutCloseFlushesTheBufferedLines) {
  auto writer = NewLoggerTypeFileWriter("unclosed.log");
  writer->format = "%M\n";
  writer->cache_size = 65536;
  for (int i = 0; i < 3; ++i) writer->LogWrite(Record(6, "line"));
  writer.reset();
  // The last write may still hold the writer: it closes once that write ends.
  EXPECT_TRUE(WaitFor([] { return Read("unclosed.log") == "line\nline\nline\n"; }))
      << Read("unclosed.log");
}

#ifndef _WIN32
TEST(BufferedFileWriterTest, FailedWritesAndFlushesGiveTheSystemsReason) {
  std::string error;
  auto full = platform::OpenFullDevice(error);
  ASSERT_NE(full, nullptr) << error;
  BufferedFileWriter writer(full.get(), 8);
  EXPECT_FALSE(writer.Write("short"));  // buffered
  EXPECT_EQ(writer.Flush().Text(), "write: No space left on device");
  EXPECT_EQ(writer.TakeLost(), 1);
  EXPECT_EQ(writer.Write("longer than the buffer").Text(), "write: No space left on device");
  EXPECT_EQ(writer.TakeLost(), 1);
  EXPECT_EQ(writer.TakeLost(), 0);
  // Every record in the buffer is lost with it, and so is the one that did not fit.
  EXPECT_FALSE(writer.Write("ab"));
  EXPECT_FALSE(writer.Write("cd"));
  EXPECT_FALSE(writer.Write("ef"));
  EXPECT_TRUE(writer.Write("ghi"));
  EXPECT_EQ(writer.TakeLost(), 4);
  EXPECT_FALSE(writer.Flush());  // nothing left to write
  EXPECT_EQ(writer.TakeLost(), 0);
}
#endif

TEST_F(FileWriterTest, ManyWritersShareOnePoolOfFewThreads) {
  std::vector<std::shared_ptr<LoggerTypeFileWriter>> writers;
  for (int i = 0; i < 300; ++i) {
    writers.push_back(NewLoggerTypeFileWriter("w" + std::to_string(i) + ".log"));
    writers.back()->format = "%M\n";
    writers.back()->LogWrite(Record(6, "x"));
  }
  for (auto& writer : writers) {
    EXPECT_EQ(writer->taskWorker, writers[0]->taskWorker);
    writer->Close();
  }
  EXPECT_LE(writers[0]->taskWorker->worker_num.load(), kMaxFileWriterThreads);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(Read("w" + std::to_string(i) + ".log"), "x\n");
}

TEST_F(FileWriterTest, ARecordRefusedByAChannelBeingCleanedUpIsPostedAgain) {
  auto writer = NewLoggerTypeFileWriter("marked.log");
  writer->format = "%M\n";
  writer->LogWrite(Record(6, "first", "mark"));
  ASSERT_TRUE(WaitFor([] { return Read("marked-mark.log") == "first\n"; }));
  MultiGroupTask& pool = *writer->taskWorker;
  // Mark the writer's channel for cleanup, as the idle cleanup does before it drops the channel.
  Any group;
  pool.channelMap.Range([&](const Any& id, const MultiGroupTaskChannelPtr& channel) {
    if (id.kind() == Any::Kind::kText && id.AsText().ends_with(":mark")) {
      group = id;
      channel->state = 1;
    }
    return true;
  });
  ASSERT_FALSE(group.IsEmpty());
  const int32_t refused = pool.pushfailcnt.load();
  // The cleanup then takes the marked channel out of the map.
  std::thread cleanup([&] {
    WaitFor([&] { return pool.pushfailcnt.load() > refused; });
    pool.channelMap.Delete(group);
  });
  writer->LogWrite(Record(6, "second", "mark"));
  cleanup.join();
  writer->Close();
  EXPECT_EQ(Read("marked-mark.log"), "first\nsecond\n");
  EXPECT_EQ(writer->dropped_cnt.load(), 0);
}

// Holds a writer's writes while shut; test_hooks.before_write passes through it.
class Gate {
 public:
  void Shut() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;  // guarded by mu_
};

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A writer whose writes are held fills its queue: the next record waits post_wait, then is
// dropped with one notice; records after it are dropped at once; once a post succeeds again, a
// full queue is waited for again. Every record is either in the file or counted.
TEST_F(FileWriterTest, AFullQueueIsWaitedForThenDropsAreCountedUntilAPostSucceeds) {
  auto writer = NewLoggerTypeFileWriter("held.log");
  writer->format = "%M\n";
  Gate gate;
  writer->test_hooks.before_write = [&gate] { gate.Pass(); };
  struct Reopen {
    Gate& gate;
    ~Reopen() { gate.Open(); }  // a failed assertion must not leave the writes held
  } reopen{gate};
  MultiGroupTask& pool = *writer->taskWorker;
  const int64_t queue = pool.channel_max_queue_size;
  int64_t logged = 0;
  auto log = [&](const std::string& msg) {
    writer->LogWrite(Record(6, msg));
    ++logged;
  };

  testing::internal::CaptureStderr();
  gate.Shut();
  writer->test_hooks.post_wait = std::chrono::milliseconds(20);
  // The held write and whatever its worker took with it (one take: at most a queue's worth), then
  // a full queue, then the refusal.
  while (writer->dropped_cnt.load() == 0 && logged <= 2 * queue) log("first round");
  ASSERT_EQ(writer->dropped_cnt.load(), 1);
  for (int i = 0; i < 10; ++i) log("first round");
  const int64_t dropped = writer->dropped_cnt.load();
  EXPECT_EQ(dropped, 11);

  // Dropped at once now, however long the wait would be.
  writer->test_hooks.post_wait = std::chrono::hours(1);
  std::atomic<bool> returned{false};
  std::thread late([&] {
    log("late");
    returned = true;
  });
  const bool at_once = WaitFor([&] { return returned.load(); });
  gate.Open();
  late.join();
  EXPECT_TRUE(at_once) << "a record after the drop waited for room";
  EXPECT_EQ(writer->dropped_cnt.load(), dropped + 1);
  // Two queues' worth of records, each after a look at the file's name (slow under Wine).
  ASSERT_TRUE(WaitFor(
      [&] { return static_cast<int64_t>(CountLines("held.log")) == logged - dropped - 1; },
      std::chrono::seconds(60)));

  // A post succeeds (the queue is empty): a full queue is waited for again, however long.
  gate.Shut();
  const int32_t refused = pool.pushfailcnt.load();
  std::thread second([&] {
    for (int64_t i = 0; i <= 2 * queue; ++i) log("second round");
  });
  const bool refused_again = WaitFor([&] { return pool.pushfailcnt.load() > refused; });
  gate.Open();
  second.join();
  EXPECT_TRUE(refused_again);
  EXPECT_EQ(writer->dropped_cnt.load(), dropped + 1);

  writer->Close();
  const std::string err = testing::internal::GetCapturedStderr();
  const int64_t all_dropped = writer->dropped_cnt.load();
  EXPECT_EQ(static_cast<int64_t>(CountLines("held.log")), logged - all_dropped);
  EXPECT_EQ(Occurrences(err, "FileLogWriter(\"held\"): record of type \"\" dropped: "), 1u) << err;
  EXPECT_NE(err.find(Sprintf("FileLogWriter(\"held\"): %d records dropped in all\n", all_dropped)),
            std::string::npos)
      << err;
  EXPECT_EQ(Occurrences(err, "\n"), 2u) << err;
}

// Eight threads log into one slow file writer. Every record the logger accepted reaches the file:
// the writer waits for room in its queue, and only the logger's queue limit drops records, each
// counted.
TEST_F(FileWriterTest, UnderLoadOnlyTheLoggersQueueLimitDropsAndItCountsWhat) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1500;
  for (int64_t limit : {int64_t{0}, int64_t{1024}}) {
    SCOPED_TRACE(limit);
    const std::string name = "load" + std::to_string(limit) + ".log";
    auto writer = NewLoggerTypeFileWriter(name);
    writer->format = "%M\n";
    // Slower than eight producers: the writer's queue fills.
    writer->test_hooks.before_write = [] { std::this_thread::sleep_for(std::chrono::microseconds(20)); };
    auto [logger, start_err] = NewSafeLogger(limit);
    ASSERT_FALSE(start_err);
    logger->AddWriter(writer);
    testsupport::Barrier start(kThreads);
    std::vector<std::thread> threads;
    testing::internal::CaptureStderr();
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.ArriveAndWait();
        for (int i = 0; i < kPerThread; ++i) logger->Err({"record"});
      });
    }
    for (std::thread& thread : threads) thread.join();
    logger->Close();
    std::string err = testing::internal::GetCapturedStderr();
    const int64_t logged = kThreads * kPerThread;
    // What the logger's closing line reports dropped in all; no line when none was.
    const std::string mark = "共忽略日志[";
    const size_t at = err.find(mark);
    const int64_t dropped = at == std::string::npos ? 0 : std::stoll(err.substr(at + mark.size()));
    EXPECT_EQ(dropped, logger->dropcnt.load());
    const int64_t written = static_cast<int64_t>(CountLines(name));
    std::printf("queue limit %lld: logged %lld, written %lld, reported dropped %lld\n",
                static_cast<long long>(limit), static_cast<long long>(logged),
                static_cast<long long>(written), static_cast<long long>(dropped));
    EXPECT_EQ(written, logged - dropped);
    EXPECT_EQ(writer->dropped_cnt.load(), 0);
    if (limit == 0) {
      EXPECT_EQ(dropped, 0);
      EXPECT_EQ(err, "");
    } else if (dropped > 0) {
      EXPECT_NE(err.find("日志堆积["), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace utils
