#include "utils/log/crash.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/fault_dump.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "platform/thread_start.h"
#include "platform/throw_stack.h"
#include "utils/core/error_output.h"
#include "utils/core/failure.h"
#include "utils/core/format.h"
#include "utils/core/result.h"
#include "utils/core/switches.h"
#include "utils/fs/file_helpers.h"
#include "utils/fs/paths.h"

namespace utils {
namespace {

struct FailureReport {
  Any value;
  // Where it was raised, then each nested cause with where that was raised, as far as known.
  std::string stack;
};

// The demangled type of `failure`; the wrapper that std::throw_with_nested puts around a value is
// shown as the type it wraps.
std::string TypeOf(const std::exception_ptr& failure) {
  std::string name;
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    name = platform::CurrentExceptionTypeName();
  }
  constexpr std::string_view kNestedWrapper = "std::_Nested_exception<";
  if (name.starts_with(kNestedWrapper) && name.ends_with('>')) {
    name = name.substr(kNestedWrapper.size(), name.size() - kNestedWrapper.size() - 1);
  }
  return name;
}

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

// The failure value: a Failure's own value; "TYPE: TEXT" of an exception class; of any other
// thrown value its type, and the value where it is a number or a text.
Any ValueOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& f) {
    return f.value();
  } catch (const std::exception& e) {
    return Any(TypeOf(failure) + ": " + e.what());
  } catch (...) {
  }
  std::optional<std::string> text =
      ThrownValueText<bool, char, signed char, unsigned char, short, unsigned short, int, unsigned,
                      long, unsigned long, long long, unsigned long long, const char*, char*,
                      std::string, std::string_view>(failure);
  return Any(text ? *text : "thrown " + TypeOf(failure));
}

// Where `failure` was raised: a Failure carries its own stack; for any other thrown value it is
// the one the throw hook recorded. Empty when unknown.
std::string RaisingStack(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& f) {
    return f.stack();
  } catch (...) {
  }
  return platform::StackFramesText(platform::ThrownStackFrames(failure));
}

// The failure held by `failure` as a std::nested_exception; null when none.
std::exception_ptr CauseOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::nested_exception& nested) {
    return nested.nested_ptr();
  } catch (...) {
  }
  return nullptr;
}

// The value and the stack where it was raised, else (a value not thrown on this thread, or not
// seen by the throw hook) the stack of the handler; then its chain of nested causes.
FailureReport Describe(const std::exception_ptr& failure) {
  FailureReport report{ValueOf(failure), RaisingStack(failure)};
  if (report.stack.empty()) report.stack = platform::StackTrace(1);
  constexpr int kMaxCauses = 16;
  std::exception_ptr cause = CauseOf(failure);
  for (int depth = 0; cause && depth < kMaxCauses; ++depth, cause = CauseOf(cause)) {
    report.stack += Sprintf("caused by %v\n", ValueOf(cause));
    report.stack += RaisingStack(cause);
  }
  report.stack += platform::FrameLookupHint();
  return report;
}

void Print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Creates the dump file `name` new in LogFolder, as platform::CreateDumpFile does; `name` becomes
// the path shown: the folder and the name made.
Result<std::unique_ptr<platform::AppendFile>> openDumpFile(std::string& name) {
  const std::string folder = LogFolder().substr(0, LogFolder().size() - 1);
  std::string error;
  std::unique_ptr<platform::AppendFile> file = platform::CreateDumpFile(folder, name, error);
  name = LogFolder() + name;
  if (!file) return {nullptr, Error::New(std::move(error))};
  return {std::move(file), Error()};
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

namespace {

// Writes the dump of `report` and announces it once it is complete; standard error gets the
// reason and the dump's text when the file cannot be made or written.
void WriteDump(const FailureReport& report) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  platform::LocalTimeParts day =
      platform::LocalTime(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  int32_t seq = ++dumpSeq();
  std::string name = Sprintf("%s-%d-%d-%s-dump.log", ProgramName(), platform::ProcessId(), seq,
                             Sprintf("%04d%02d%02d", day.year, day.month, day.day));
  // A standard output whose reader is gone fails the announcement instead of ending the process.
  platform::BrokenPipeShield shield;
  auto [file, err] = openDumpFile(name);
  std::string error;
  if (file && !file->Write(Sprintf("%v\r\n========\r\n%s", report.value, report.stack), error)) {
    // "write: REASON" becomes "write FILE: REASON", as the open's error names the file too.
    err = Error::New(error.insert(std::string_view("write").size(), " " + name));
    file.reset();
  }
  if (!file) {
    WriteStderr({Sprintln("存储异常文件失败:", err.Text()) + Sprintln("捕捉到的异常:", report.value) +
                 Sprintln("异常堆栈信息:", report.stack)});
    return;
  }
  file.reset();
  Print(stdout, Sprintln("存储异常到文件: ", name) + Sprintln("has error") +
                    Sprintln(report.value) + Sprintln("debug stack output:") +
                    Sprintln(report.stack));
}

std::terminate_handler& previousTerminate() {
  static std::terminate_handler previous = nullptr;
  return previous;
}

// An exception that nothing caught: its dump, with its type, text and raising stack, is the
// process's last (the abort that follows writes no second one); then the runtime's own handler.
[[noreturn]] void OnTerminate() {
  std::exception_ptr failure = std::current_exception();
  if (failure && platform::ClaimFaultDump()) {
    FailureReport report = Describe(failure);
    report.value = Any(Sprintf("uncaught: %v", report.value));
    WriteDump(report);
  }
  if (previousTerminate() != nullptr) previousTerminate()();
  std::abort();
}

}  // namespace

void PanicHandler(std::exception_ptr failure) {
  if (!failure) return;
  WriteDump(Describe(failure));
}

void InstallCrashHandlers() {
  platform::InstallFaultHandlers(LogFolder(), ProgramName(), &dumpSeq());
  std::terminate_handler previous = std::set_terminate(OnTerminate);
  if (previous != OnTerminate) previousTerminate() = previous;
}

void PrepareThreadForCrashDumps() {
  platform::detail::PrepareThrowRecords();
  platform::PrepareThreadForFaults();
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
