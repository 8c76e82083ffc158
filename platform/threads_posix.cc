// POSIX threads and their stacks: the stack walks, their text, and calls at a thread's end.
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unwind.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/program_symbols.h"
#include "platform/throw_stack.h"

namespace platform {
namespace detail {

__attribute__((noinline)) int Backtrace(void** frames, int max) {
  struct Walk {
    void** frames;
    int max;
    int count;  // -1 while on Backtrace's own frame
  } walk{frames, max, -1};
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* arg) {
        auto* w = static_cast<Walk*>(arg);
        if (w->count >= 0) {
          // The outermost record may carry no return address: the stack ends there.
          const _Unwind_Ptr ip = _Unwind_GetIP(context);
          if (ip == 0) return _URC_END_OF_STACK;
          w->frames[w->count] = reinterpret_cast<void*>(ip);
        }
        return ++w->count == w->max ? _URC_END_OF_STACK : _URC_NO_REASON;
      },
      &walk);
  return std::max(walk.count, 0);
}

CodePlace PlaceOf(const void* pc) {
  CodePlace place;
  Dl_info info{};
  link_map* map = nullptr;
  const auto at = reinterpret_cast<uintptr_t>(pc);
  if (dladdr1(pc, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0) {
    if (info.dli_fname != nullptr && info.dli_fname[0] != 0) {
      place.module = info.dli_fname;
      place.module_offset =
          at - (map != nullptr ? map->l_addr : reinterpret_cast<uintptr_t>(info.dli_fbase));
    }
    if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
      place.symbol = info.dli_sname;
      place.symbol_offset = at - reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
  }
  if (place.symbol == nullptr) {
    // A static program has no dynamic symbol table: its own functions are named from its file's.
    const ProgramPlace own = ProgramPlaceOf(pc, StartFolder());
    if (own.file != nullptr) {
      place = {own.file, own.file_offset, own.symbol, own.symbol_offset};
    }
  }
  return place;
}

void AddFrameLine(FixedText<char>& line, size_t index, const void* pc, const CodePlace& place,
                  const char* symbol) {
  line.Add("#").Number(index).Add(" 0x").Number(reinterpret_cast<uintptr_t>(pc), 16).Add(" in ");
  if (place.symbol != nullptr) {
    line.Add(symbol != nullptr ? symbol : place.symbol).Add("+0x").Number(place.symbol_offset, 16);
  } else {
    line.Add("??");
  }
  if (place.module != nullptr) {
    line.Add(" (").Add(place.module).Add("+0x").Number(place.module_offset, 16).Add(")");
  }
  line.Add("\n");
}

}  // namespace detail

namespace {

using detail::AddFrameLine;
using detail::Backtrace;
using detail::CodePlace;
using detail::PlaceOf;
using FixedText = detail::FixedText<char>;

}  // namespace

std::vector<void*> CaptureStackFrames(int skip) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int count = Backtrace(frames, kMaxFrames);
  return detail::FramesFromCaller(frames, count,
                                  __builtin_extract_return_addr(__builtin_return_address(0)), skip);
}

namespace {

// The calling thread's stack, as [low, high) addresses; {0, 0} when the system does not say.
struct StackBounds {
  uintptr_t low = 0;
  uintptr_t high = 0;
};

StackBounds ThreadStackBounds() {
  // Trivially destructible, so a plain thread_local: asked once per thread.
  thread_local StackBounds bounds;
  thread_local bool known = false;
  if (!known) {
    known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        bounds.low = reinterpret_cast<uintptr_t>(base);
        bounds.high = bounds.low + size;
      }
      pthread_attr_destroy(&attr);
    }
  }
  return bounds;
}

}  // namespace

// Reads only the two words of each frame record (saved frame pointer, return address), and only
// inside the thread's stack, each record above the one before: a frame that used the register for
// something else ends the walk or gives an odd address, never a read outside the stack.
[[gnu::noinline]] __attribute__((no_sanitize("address", "thread"))) int CaptureStackFramesQuick(
    void** out, int max, int skip) {
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int count = 0;
  const StackBounds bounds = ThreadStackBounds();
  auto* fp = static_cast<void**>(__builtin_frame_address(0));
  uintptr_t floor = reinterpret_cast<uintptr_t>(fp);
  while (count < kMaxFrames) {
    const auto at = reinterpret_cast<uintptr_t>(fp);
    if (at < floor || at % sizeof(void*) != 0 || at + 2 * sizeof(void*) > bounds.high ||
        at < bounds.low) {
      break;
    }
    void* ret = fp[1];
    if (ret == nullptr) break;
    frames[count++] = ret;
    floor = at + 2 * sizeof(void*);
    fp = static_cast<void**>(fp[0]);
  }
  // frames[0] returns into the caller.
  const int first = skip > 0 ? skip : 0;
  const int kept = std::clamp(count - first, 0, max);
  std::copy(frames + first, frames + first + kept, out);
  return kept;
#else
  const std::vector<void*> frames = CaptureStackFrames(skip + 1);
  const int kept = std::min(static_cast<int>(frames.size()), max);
  std::copy(frames.begin(), frames.begin() + kept, out);
  return kept;
#endif
}

int detail::CaptureFramesRaw(void** frames, int max) { return Backtrace(frames, max); }

std::string StackFramesText(std::span<void* const> frames) {
  std::string text;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Frames are return addresses: the call lies one byte before. A call that never returns (a
    // throw) may be a function's last instruction, whose return address is the next function's.
    const void* call = static_cast<char*>(frames[i]) - (frames[i] != nullptr ? 1 : 0);
    const CodePlace place = PlaceOf(call);
    char* plain = nullptr;
    if (place.symbol != nullptr) {
      int status = 0;
      plain = abi::__cxa_demangle(place.symbol, nullptr, nullptr, &status);
      if (status != 0) {
        std::free(plain);
        plain = nullptr;
      }
    }
    FixedText line;
    AddFrameLine(line, i, call, place, plain);
    std::free(plain);
    text.append(line.text, line.size);
  }
  return text;
}

const char* FrameLookupHint() {
  return "file and line: scripts/symbolize-dump.sh DUMP PROGRAM, or for one frame "
         "addr2line -Cfi -e MODULE OFFSET with (MODULE+OFFSET) of its line\n";
}

namespace {

// The chain of calls for the end of the thread hangs on a thread key, whose destructor runs it
// after the thread's C++ thread-local objects are gone. The main thread's chain is not run: the
// objects it would free stay usable by static destructors until the process ends.
pthread_key_t ExitCallKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, detail::RunExitCalls);
    return made;
  }();
  return key;
}

}  // namespace

void AtThreadExit(void (*fn)(void*), void* arg) {
  const pthread_key_t key = ExitCallKey();
  auto* chain = static_cast<detail::ExitCall*>(pthread_getspecific(key));
  pthread_setspecific(key, new detail::ExitCall{fn, arg, chain});
}

}  // namespace platform
