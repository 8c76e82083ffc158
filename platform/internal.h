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

}  // namespace platform::detail

#endif  // PLATFORM_INTERNAL_H_
