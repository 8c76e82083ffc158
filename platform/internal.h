// What the platform implementations share (not a public header).
#ifndef PLATFORM_INTERNAL_H_
#define PLATFORM_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform::detail {

// Wraps and reads the handles of the platform's file classes.
struct FileAccess {
  static std::unique_ptr<AppendFile> Wrap(int handle) {
    return std::unique_ptr<AppendFile>(new AppendFile(handle));
  }
  static int Handle(const AppendFile& file) { return file.handle_; }
};

#ifndef _WIN32
// Creates the dump file `name` (a text of at most `capacity` bytes, changed to the name made) in
// the folder `folder` beneath the folder open as `base`, as CreateDumpFile promises. Only
// async-signal-safe calls: fault handlers use it. Returns the open descriptor, or -1 with errno
// set, or with `reason` set where errno would not say why.
int CreateDumpFileAt(int base, const char* folder, char* name, size_t capacity,
                     const char** reason);
#else
// The same for Windows: `path` is the folder's path, a backslash and the file's name. Returns the
// file's handle, or null with GetLastError set, or with `reason` set.
void* CreateDumpFileW(const wchar_t* folder, wchar_t* path, size_t capacity, const char** reason);
#endif

// One call for the end of a thread, chained to those registered before it.
struct ExitCall {
  void (*fn)(void*);
  void* arg;
  ExitCall* next;
};

// Runs a chain of calls, newest first, and frees it.
inline void RunExitCalls(void* chain) {
  for (auto* call = static_cast<ExitCall*>(chain); call != nullptr;) {
    ExitCall* next = call->next;
    call->fn(call->arg);
    delete call;
    call = next;
  }
}

// The frames of a stack walk from the caller of the capturing function on: `frames` as the system
// walked them (from somewhere inside the capture), `caller` the address the capturing function
// returns to; `skip` drops that many frames more.
std::vector<void*> FramesFromCaller(void* const* frames, int count, const void* caller, int skip);

#ifdef _WIN32
// UTF-8 to the system's UTF-16.
std::wstring Widen(std::string_view text);
// The system's UTF-16 to UTF-8.
std::string Narrow(std::wstring_view wide);
// The system's text for a Win32 error code, without its line end.
std::string SystemMessage(unsigned long code);
// The file of a loaded module (null: the program); empty when unknown.
std::string ModuleFile(void* module);
// The abbreviation of a Windows zone name, of standard or of daylight time: the zero-offset zones
// by their usual names, a name of one word as it is, else the capitals of its words ("China
// Standard Time" gives "CST", "Eastern Daylight Time" gives "EDT").
std::string ZoneAbbreviation(std::wstring_view name, bool daylight);
#endif

// A text built in a fixed buffer, for fault handlers: no allocation, no locale, no stdio. Text
// beyond the buffer is cut off.
template <typename Char>
struct FixedText {
  Char text[4096];
  size_t size = 0;
  template <typename From>
  FixedText& Add(const From* s) {
    while (*s != 0 && size + 1 < std::size(text)) text[size++] = static_cast<Char>(*s++);
    text[size] = 0;
    return *this;
  }
  FixedText& Number(uint64_t n, int base = 10, int min_digits = 1) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[n % static_cast<uint64_t>(base)];
      n /= static_cast<uint64_t>(base);
    } while (n != 0 || count < min_digits);
    while (count > 0 && size + 1 < std::size(text)) text[size++] = digits[--count];
    text[size] = 0;
    return *this;
  }
};

#ifndef _WIN32
// The return addresses of the calling thread's stack, from the caller of Backtrace outwards, as
// the C library's backtrace gives them, but from the unwinder linked into the program: that one
// loads the unwinder's shared library on its first call, which a fault handler must not do.
int Backtrace(void** frames, int max);

// Where a code address lies: its module's file, the address as that file gives it (what addr2line
// reads), and the nearest exported symbol before it. Asks the dynamic loader only, as the C
// library's backtrace_symbols_fd does, so the fault handler uses it too.
struct CodePlace {
  const char* module = nullptr;
  uintptr_t module_offset = 0;
  const char* symbol = nullptr;
  uintptr_t symbol_offset = 0;
};
CodePlace PlaceOf(const void* pc);

// "#3 0x55d0c2a4b1a9 in FaultWithNull+0x9 (/path/program+0x11a9)\n"; `symbol` replaces the
// symbol's name when given (its demangled form).
void AddFrameLine(FixedText<char>& line, size_t index, const void* pc, const CodePlace& place,
                  const char* symbol);
#endif

}  // namespace platform::detail

#endif  // PLATFORM_INTERNAL_H_
