// Windows threads and their stacks: the reader-writer lock, the stack walks, their text, and
// calls at a thread's end.
#include <windows.h>
// DbgHelp needs windows.h first.
#include <cxxabi.h>
#include <dbghelp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/throw_stack.h"

namespace platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*));

namespace {
PSRWLOCK Srw(void*& cell) { return reinterpret_cast<PSRWLOCK>(&cell); }
}  // namespace

void SharedMutex::lock() { AcquireSRWLockExclusive(Srw(srw_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(srw_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(Srw(srw_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(Srw(srw_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(Srw(srw_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(Srw(srw_)); }

namespace {

using detail::ModuleFile;

// DbgHelp is single-threaded: every call into it holds this lock.
std::mutex& SymbolMutex() {
  static std::mutex mu;
  return mu;
}

// Loads the symbols of the process once; false when DbgHelp cannot.
bool SymbolsReady() {
  static const bool ready = [] {
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

// "function+0x1f" for `address`, the name demangled; empty without symbols.
std::string SymbolAt(void* address) {
  std::lock_guard<std::mutex> lock(SymbolMutex());
  if (!SymbolsReady()) return "";
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 1024];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 1024;
  DWORD64 offset = 0;
  if (!SymFromAddr(GetCurrentProcess(), reinterpret_cast<DWORD64>(address), &offset, symbol)) {
    return "";
  }
  std::string name(symbol->Name, symbol->NameLen);
  int status = 0;
  char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status == 0 && plain != nullptr) name = plain;
  std::free(plain);
  char hex[32];
  std::snprintf(hex, sizeof hex, "+0x%llx", static_cast<unsigned long long>(offset));
  return name + hex;
}

// Return addresses above the frame that returns into `caller`. RtlCaptureStackBackTrace gives raw
// addresses from the unwind tables without resolving names, which is already the cheap form here.
std::vector<void*> FramesAbove(const void* caller, int skip) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int count = detail::CaptureFramesRaw(frames, kMaxFrames);
  return detail::FramesFromCaller(frames, count, caller, skip);
}

}  // namespace

std::vector<void*> CaptureStackFrames(int skip) {
  return FramesAbove(__builtin_extract_return_addr(__builtin_return_address(0)), skip);
}

int CaptureStackFramesQuick(void** out, int max, int skip) {
  const std::vector<void*> frames =
      FramesAbove(__builtin_extract_return_addr(__builtin_return_address(0)), skip);
  const int kept = std::min(static_cast<int>(frames.size()), max);
  std::copy(frames.begin(), frames.begin() + kept, out);
  return kept;
}

int detail::CaptureFramesRaw(void** frames, int max) {
  int count = RtlCaptureStackBackTrace(0, static_cast<DWORD>(max), frames, nullptr);
  // Some systems report frames past the thread's start: the walk ends at the first empty one.
  return static_cast<int>(std::find(frames, frames + count, nullptr) - frames);
}

std::string StackFramesText(std::span<void* const> frames) {
  std::string text;
  for (size_t i = 0; i < frames.size(); ++i) {
    // A return address: the call lies one byte before (a call that never returns may be a
    // function's last instruction, whose return address is the next function's).
    void* call = static_cast<char*>(frames[i]) - (frames[i] != nullptr ? 1 : 0);
    char head[64];
    std::snprintf(head, sizeof head, "#%llu 0x%llx in ", static_cast<unsigned long long>(i),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(call)));
    const std::string symbol = SymbolAt(call);
    text += head + (symbol.empty() ? std::string("??") : symbol);
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(call), &module)) {
      char offset[32];
      std::snprintf(offset, sizeof offset, "+0x%llx)",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(call) -
                                                    reinterpret_cast<uintptr_t>(module)));
      text += " (" + ModuleFile(module) + offset;
    }
    text += "\n";
  }
  return text;
}

namespace {

// The chain of calls for the end of the thread lives in a fiber-local slot: the system hands it to
// RunExitCalls when the thread ends, after the C++ runtime has released the thread's emulated
// thread-local storage.
DWORD ExitCallSlot() {
  static const DWORD slot = FlsAlloc(detail::RunExitCalls);
  return slot;
}

}  // namespace

void AtThreadExit(void (*fn)(void*), void* arg) {
  const DWORD slot = ExitCallSlot();
  if (slot == FLS_OUT_OF_INDEXES) return;
  auto* chain = static_cast<detail::ExitCall*>(FlsGetValue(slot));
  FlsSetValue(slot, new detail::ExitCall{fn, arg, chain});
}

const char* FrameLookupHint() {
  return "file and line: addr2line -Cfi -e MODULE ADDRESS, with ADDRESS the module's image base "
         "plus OFFSET from (MODULE+OFFSET) of a frame's line\n";
}

}  // namespace platform
