/*
 * Checks the logger that runs its writers on the calling thread, and the error returned when the
 * asynchronous logger gets no worker thread. Two fake writers keep track of what reaches them: one
 * can throw after recording, the other closes its logger in the middle of a write. The tests log
 * through the public operations and then read the writers' records and counters.
 */
#include "utils/log/direct_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/thread_start.h"
#include "testsupport/run_program.h"
#include "utils/core/failure.h"

namespace utils {
namespace {

// Keeps what it is given, with the thread it ran on; fails on request.
class RecordingWriter : public ILogWriter {
 public:
  void LogWrite(const std::shared_ptr<const LogRecord>& record) override {
    records.push_back(record);
    threads.push_back(std::this_thread::get_id());
    // Thrown after the record is kept, so a failing writer still shows what it was given.
    if (fail) throw Failure(Any("writer failed"));
  }
  void Close() override { ++closes; }

  std::vector<std::shared_ptr<const LogRecord>> records;
  std::vector<std::thread::id> threads;
  bool fail = false;
  int closes = 0;
};

TEST(DirectLoggerTest, WritesEachRecordOnTheCallingThreadUntilClosed) {
  testsupport::ScopedWorkDir work;  // the failing writer's dump goes to its log folder
  auto failing = std::make_shared<RecordingWriter>();
  failing->fail = true;
  auto writer = std::make_shared<RecordingWriter>();
  // The failing writer comes first, so the second gets its records only if the loop goes on after
  // a failure.
  DirectLogger logger({failing, writer});
  testing::internal::CaptureStdout();  // the failing writer's dump notice
  // Must stand directly above the Err call: the defaulted position argument takes the line of that
  // call.
  const int line = __LINE__ + 1;
  logger.Err({"n=", 1});
  logger.Infof("%d-%s", {2, "b"});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(writer->records.size(), 2u);
  EXPECT_EQ(writer->records[0]->Msg, "n=1");
  EXPECT_EQ(writer->records[0]->Level, kLevelError);
  EXPECT_TRUE(writer->records[0]->Source.ends_with("_Test::TestBody:" + std::to_string(line)))
      << writer->records[0]->Source;
  EXPECT_EQ(writer->records[1]->Msg, "2-b");
  EXPECT_EQ(writer->threads[1], std::this_thread::get_id());

  logger.Close();
  logger.Close();
  logger.Err({"after close"});
  EXPECT_EQ(writer->records.size(), 2u);
  EXPECT_EQ(writer->closes, 1);
  EXPECT_EQ(failing->closes, 1);
}

// Closes its logger from inside LogWrite, as a writer that gives up would.
class ClosingWriter : public ILogWriter {
 public:
  void LogWrite(const std::shared_ptr<const LogRecord>&) override {
    ++writes;
    // Runs while Log still holds write_mu_ on this thread; Close locks it again, then empties the
    // writer list.
    logger->Close();
  }
  void Close() override { ++closes; }

  DirectLogger* logger = nullptr;
  int writes = 0;
  int closes = 0;
};

TEST(DirectLoggerTest, AWriterMayCloseItsLoggerFromLogWrite) {
  auto writer = std::make_shared<ClosingWriter>();
  DirectLogger logger({writer});
  writer->logger = &logger;
  logger.Err({"first"});
  logger.Err({"after close"});
  EXPECT_EQ(writer->writes, 1);
  EXPECT_EQ(writer->closes, 1);
}

TEST(NewSafeLoggerTest, NoWorkerThreadGivesAnErrorAndNoLogger) {
  platform::SetThreadStartHook([] { return false; });
  auto [logger, err] = NewSafeLogger(16);
  // Reset before the assertions, since a failed ASSERT returns early and would leave the hook on
  // for later tests.
  platform::SetThreadStartHook(nullptr);
  EXPECT_EQ(logger, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "cannot start the logger's worker thread: thread start refused: Resource temporarily "
            "unavailable");
}

}  // namespace
}  // namespace utils
