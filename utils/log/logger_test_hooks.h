// LoggerTestHooks: what tests of the loggers replace or read and no caller does; for tests only.
#ifndef UTILS_LOG_LOGGER_TEST_HOOKS_H_
#define UTILS_LOG_LOGGER_TEST_HOOKS_H_

#include <cstddef>
#include <functional>
#include <utility>

#include "utils/log/direct_logger.h"
#include "utils/log/safe_logger.h"
#include "utils/text/time.h"

namespace utils {

class LoggerTestHooks {
 public:
  // The clock of the overload notice and of the writer-failure reports; set before anything is
  // logged.
  static void SetClock(SafeLogger& logger, std::function<Time()> clock);
  // The clock of the writer-failure reports; set before anything is logged.
  static void SetClock(DirectLogger& logger, std::function<Time()> clock) {
    logger.clock_ = std::move(clock);
  }
  // The room the calling thread keeps for formatting its messages, in bytes; a logging thread
  // keeps at most kPooledRecordRoom of it.
  static size_t ThreadMessageRoom();
};

}  // namespace utils

#endif  // UTILS_LOG_LOGGER_TEST_HOOKS_H_
