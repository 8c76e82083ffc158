// Windows faults: the unhandled-exception filter and abort handler that write dumps.
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>

#include "platform/fault_dump.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/throw_stack.h"

namespace platform {
namespace {

using detail::Widen;

// What the exception filter needs, prepared by InstallFaultHandlers.
struct FaultSetup {
  wchar_t folder[1024];
  wchar_t prefix[2048];  // folder and program name
  std::atomic<int32_t>* seq;
  std::atomic<bool> installed;  // the filter and the abort handler are in place
  // What was in place before: called after the dump.
  LPTOP_LEVEL_EXCEPTION_FILTER previous_filter;
  void (*previous_abort)(int);
};
FaultSetup faultSetup;
// The thread writing the process's last dump; 0 while there is none.
std::atomic<DWORD> faultDumper{0};
// How long a fault waits for the dump of another thread's fault to end the process: 10 s.
constexpr int kDumperWaitSteps = 1000;
constexpr DWORD kDumperWaitStepMillis = 10;

// Texts of the filter are FixedText: it runs on a thread in an unknown state, so it neither
// allocates nor takes the C runtime's locks. False, with the system's error, when a write fails.
bool WriteAll(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}
bool WriteText(HANDLE handle, const char* text) {
  return WriteAll(handle, text, std::strlen(text));
}

const char* ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    default:
      return "unhandled exception";
  }
}

// One line per frame, as StackFramesText writes it but without the symbol, which DbgHelp would
// have to look up: the address, the module's file and the offset in it.
bool WriteFrames(HANDLE handle, void* const* frames, int count) {
  for (int i = 0; i < count; ++i) {
    detail::FixedText<char> line;
    line.Add("#").Number(static_cast<uint64_t>(i)).Add(" 0x");
    line.Number(reinterpret_cast<uintptr_t>(frames[i]), 16).Add(" in ??");
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH];
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module) &&
        GetModuleFileNameW(module, path, MAX_PATH) > 0) {
      char narrow[MAX_PATH * 3];
      int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr);
      line.Add(" (").Add(n > 0 ? narrow : "?").Add("+0x");
      line.Number(reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(module), 16);
      line.Add(")");
    }
    line.Add("\n");
    if (!WriteAll(handle, line.text, line.size)) return false;
  }
  return true;
}

// Creates the dump file `name` (the dump folder, a separator and the file's name) as CreateDumpFile
// does; `name` becomes the name made. INVALID_HANDLE_VALUE when it cannot be made, with
// GetLastError set, or with `reason` set where that would not say why.
HANDLE OpenFaultDump(detail::FixedText<wchar_t>& name, const char** reason) {
  HANDLE file = detail::CreateDumpFileW(faultSetup.folder, name.text, std::size(name.text), reason);
  return file != nullptr ? file : INVALID_HANDLE_VALUE;
}

// Writes the dump of a fault described by `description`, with the raw frames of the faulting
// thread, and announces it once complete; as the POSIX handler does, standard error gets the
// reason and the dump's text when the file cannot be made or written.
void WriteFaultDump(const char* description, void* const* frames, int count) {
  int32_t n = faultSetup.seq->fetch_add(1) + 1;
  SYSTEMTIME today;
  GetLocalTime(&today);
  detail::FixedText<wchar_t> name;
  name.Add(faultSetup.prefix).Add(L"-").Number(GetCurrentProcessId()).Add(L"-");
  name.Number(static_cast<uint64_t>(n)).Add(L"-");
  name.Number(today.wYear, 10, 4).Number(today.wMonth, 10, 2).Number(today.wDay, 10, 2);
  name.Add(L"-dump.log");

  const char* failed_call = "open ";
  const char* reason = nullptr;
  HANDLE file = OpenFaultDump(name, &reason);
  DWORD error = GetLastError();
  char narrow_name[sizeof name.text];
  if (WideCharToMultiByte(CP_UTF8, 0, name.text, -1, narrow_name, sizeof narrow_name, nullptr,
                          nullptr) <= 0) {
    narrow_name[0] = 0;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (file != INVALID_HANDLE_VALUE) {
    detail::FixedText<char> head;
    head.Add(description).Add("\r\n========\r\n");
    bool written = WriteAll(file, head.text, head.size) && WriteFrames(file, frames, count) &&
                   WriteText(file, FrameLookupHint());
    error = GetLastError();
    if (!CloseHandle(file) && written) {
      written = false;
      error = GetLastError();
    }
    if (written) {
      detail::FixedText<char> announce;
      announce.Add("存储异常到文件:  ").Add(narrow_name).Add("\nhas error\n");
      announce.Add(description).Add("\ndebug stack output:\n");
      if (WriteAll(out, announce.text, announce.size) && WriteFrames(out, frames, count)) {
        WriteText(out, FrameLookupHint());
      }
      return;
    }
    failed_call = "write ";
  }
  detail::FixedText<char> lines;
  lines.Add("存储异常文件失败: ").Add(failed_call).Add(narrow_name).Add(": ");
  if (reason != nullptr) {
    lines.Add(reason);
  } else {
    lines.Add("error ").Number(error);
  }
  lines.Add("\n捕捉到的异常: ").Add(description).Add("\n异常堆栈信息: \n");
  if (WriteAll(err, lines.text, lines.size) && WriteFrames(err, frames, count)) {
    WriteText(err, FrameLookupHint());
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (ClaimFaultDump()) {
    detail::FixedText<char> description;
    description.Add("exception 0x").Number(code, 16, 8).Add(" (").Add(ExceptionName(code));
    description.Add(") at address 0x")
        .Number(reinterpret_cast<uintptr_t>(pointers->ExceptionRecord->ExceptionAddress), 16);
    if (code == EXCEPTION_ACCESS_VIOLATION && pointers->ExceptionRecord->NumberParameters >= 2) {
      description.Add(", data address 0x")
          .Number(pointers->ExceptionRecord->ExceptionInformation[1], 16);
    }
    void* frames[64];
    int count = detail::CaptureFramesRaw(frames, 64);
    WriteFaultDump(description.text, frames, count);
  }
  if (faultSetup.previous_filter != nullptr) faultSetup.previous_filter(pointers);
  // The process ends as the fault would have ended it, without the system's error reporting.
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_CONTINUE_SEARCH;
}

// The C runtime's abort raises SIGABRT on the aborting thread and ends the process with status 3;
// it raises no structured exception, so the filter above never sees it.
void OnAbort(int sig) {
  if (ClaimFaultDump()) {
    void* frames[64];
    // The handler's own frame is of no interest.
    int count = RtlCaptureStackBackTrace(1, 64, frames, nullptr);
    count = static_cast<int>(std::find(frames, frames + count, nullptr) - frames);
    WriteFaultDump("signal SIGABRT (abort)", frames, count);
  }
  if (faultSetup.previous_abort != SIG_DFL && faultSetup.previous_abort != SIG_IGN &&
      faultSetup.previous_abort != nullptr) {
    faultSetup.previous_abort(sig);
  }
  TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace

bool ClaimFaultDump() {
  const DWORD self = GetCurrentThreadId();
  DWORD holder = 0;
  if (faultDumper.compare_exchange_strong(holder, self)) return true;
  if (holder == self) return false;
  // The dumping thread ends the process once its dump is complete; a dump that hangs must not
  // keep this fault from ending it, so the wait is bounded.
  for (int i = 0; i < kDumperWaitSteps; ++i) Sleep(kDumperWaitStepMillis);
  return false;
}

BrokenPipeShield::BrokenPipeShield() = default;
BrokenPipeShield::~BrokenPipeShield() = default;

void PrepareThreadForFaults() {}

void InstallFaultHandlers(const std::string& folder, const std::string& program,
                          std::atomic<int32_t>* seq) {
  std::wstring path = Widen(folder + program);
  std::wstring dir = Widen(folder);
  while (dir.size() > 1 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  if (path.size() >= std::size(faultSetup.prefix) || dir.size() >= std::size(faultSetup.folder)) {
    return;
  }
  std::copy(path.c_str(), path.c_str() + path.size() + 1, faultSetup.prefix);
  std::copy(dir.c_str(), dir.c_str() + dir.size() + 1, faultSetup.folder);
  faultSetup.seq = seq;
  detail::PrepareThrowRecords();
  LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = SetUnhandledExceptionFilter(OnUnhandledException);
  void (*previous_abort)(int) = std::signal(SIGABRT, OnAbort);
  // Installed twice, the handlers would chain to themselves.
  if (previous_filter != OnUnhandledException) faultSetup.previous_filter = previous_filter;
  if (previous_abort != OnAbort && previous_abort != SIG_ERR) {
    faultSetup.previous_abort = previous_abort;
  }
  faultSetup.installed.store(true);
}

// The system tells the current filter only by replacing it, which would leave a fault on another
// thread without a dump for a moment: the installation's own mark answers instead.
bool FaultHandlersInstalled() { return faultSetup.installed.load(); }

}  // namespace platform
