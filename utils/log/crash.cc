#include "utils/log/crash.h"

#include <chrono>
#include <cstdio>
#include "platform/thread_start.h"

#include "platform/platform.h"
#include "utils/core/failure.h"
#include "utils/core/format.h"
#include "utils/core/switches.h"
#include "utils/fs/file_helpers.h"
#include "utils/fs/paths.h"

namespace utils {
namespace {

struct FailureReport {
  Any value;
  std::string stack;
};

// The failure value, and the stack where it was raised when the failure recorded it.
FailureReport Describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& f) {
    return {f.value(), f.stack()};
  } catch (const std::exception& e) {
    return {Any(e.what()), platform::StackTrace(1)};
  } catch (...) {
    return {Any("unknown failure"), platform::StackTrace(1)};
  }
}

void Print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string ProgramName() {
  std::vector<std::string> args = platform::CommandLine();
  return ExtractFileNameWithOutPathAndExt(args.empty() ? "" : args[0]);
}

}  // namespace

const std::string& LogFolder() {
  static const std::string folder = std::string("log") + platform::PathSeparator();
  return folder;
}

std::atomic<int32_t>& dumpSeq() {
  static std::atomic<int32_t> seq{0};
  return seq;
}

void PanicHandler(std::exception_ptr failure) {
  if (!failure) return;
  FailureReport report = Describe(failure);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  platform::LocalTimeParts day =
      platform::LocalTime(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  int32_t seq = ++dumpSeq();
  ForceCreatePath(LogFolder());
  std::string name =
      Sprintf("%s%s-%d-%d-%s-dump.log", LogFolder(), ProgramName(), platform::ProcessId(), seq,
              Sprintf("%04d%02d%02d", day.year, day.month, day.day));
  std::string error;
  auto file = platform::AppendFile::Open(name, error);
  if (!file) {
    Print(stderr, Sprintln("存储异常文件失败:", error) + Sprintln("捕捉到的异常:", report.value) +
                      Sprintln("异常堆栈信息:", report.stack));
    return;
  }
  Print(stdout, Sprintln("存储异常到文件: ", name));
  file->Write(Sprintf("%v\r\n", report.value));
  file->Write("========\r\n");
  Print(stdout, Sprintln("has error") + Sprintln(report.value) + Sprintln("debug stack output:"));
  file->Write(report.stack);
  Print(stdout, Sprintln(report.stack));
}

void GoFunc2(GoFunc2Type work) {
  platform::StartThread([work = std::move(work)] {
    if (CatchFailures()) {
      RunProtected(work);
    } else {
      work();
    }
  }).detach();
}

}  // namespace utils
