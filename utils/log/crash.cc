#include "utils/log/crash.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/fault_dump.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/thread_start.h"
#include "platform/throw_stack.h"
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

// "thrown TYPE: VALUE" when the thrown value is one of `Types`, else nothing.
template <typename... Types>
std::optional<std::string> ThrownValueText(const std::exception_ptr& failure) {
  std::optional<std::string> text;
  auto tryType = [&]<typename T>() {
    if (text) return;
    try {
      std::rethrow_exception(failure);
    } catch (const T& value) {
      Any shown;
      if constexpr (std::is_pointer_v<T>) {
        shown = value != nullptr ? Any(value) : Any("(null)");
      } else {
        shown = Any(value);
      }
      std::string type = std::is_same_v<T, std::string> ? std::string("std::string")
                                                        : platform::CurrentExceptionTypeName();
      text = Sprintf("thrown %s: %v", type, shown);
    } catch (...) {
    }
  };
  (tryType.template operator()<Types>(), ...);
  return text;
}

// The failure value, and the stack where it was raised: a Failure carries its own; for any other
// thrown value it is the one the throw hook recorded, else (a value not thrown on this thread)
// the stack of the handler.
FailureReport Describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& f) {
    return {f.value(), f.stack()};
  } catch (...) {
  }
  std::vector<void*> thrown = platform::ThrownStackFrames(failure);
  std::string stack = thrown.empty() ? platform::StackTrace(1) : platform::StackFramesText(thrown);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return {Any(e.what()), stack};
  } catch (...) {
  }
  // Not an exception class: its type, and the value where it is a number or a text.
  std::optional<std::string> text =
      ThrownValueText<bool, char, signed char, unsigned char, short, unsigned short, int, unsigned,
                      long, unsigned long, long long, unsigned long long, const char*, char*,
                      std::string, std::string_view>(failure);
  if (!text) {
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      text = "thrown " + platform::CurrentExceptionTypeName();
    }
  }
  return {Any(*text), stack};
}

void Print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Creates the dump file `name` new in LogFolder, as platform::CreateDumpFile does; `name` becomes
// the path shown: the folder and the name made.
std::unique_ptr<platform::AppendFile> openDumpFile(std::string& name, std::string& error) {
  const std::string folder = LogFolder().substr(0, LogFolder().size() - 1);
  std::unique_ptr<platform::AppendFile> file = platform::CreateDumpFile(folder, name, error);
  name = LogFolder() + name;
  return file;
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
  std::string name = Sprintf("%s-%d-%d-%s-dump.log", ProgramName(), platform::ProcessId(), seq,
                             Sprintf("%04d%02d%02d", day.year, day.month, day.day));
  std::string error;
  auto file = openDumpFile(name, error);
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

void InstallCrashHandlers() {
  platform::InstallFaultHandlers(
      LogFolder(), Sprintf("%s-%d-", ProgramName(), platform::ProcessId()), &dumpSeq());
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
