#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/ucontext.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>

#include "platform/fault_dump.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/program_symbols.h"
#include "platform/throw_stack.h"

namespace platform {
namespace {

// The return addresses of the calling thread's stack, from the caller of Backtrace outwards, as
// the C library's backtrace gives them, but from the unwinder linked into the program: that one
// loads the unwinder's shared library on its first call, which a fault handler must not do.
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

using FixedText = detail::FixedText<char>;

// Where a code address lies: its module's file, the address as that file gives it (what addr2line
// reads), and the nearest exported symbol before it. Asks the dynamic loader only, as the C
// library's backtrace_symbols_fd does, so the fault handler uses it too.
struct CodePlace {
  const char* module = nullptr;
  uintptr_t module_offset = 0;
  const char* symbol = nullptr;
  uintptr_t symbol_offset = 0;
};

int StartFolder();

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
    const detail::ProgramPlace own = detail::ProgramPlaceOf(pc, StartFolder());
    if (own.file != nullptr) {
      place = {own.file, own.file_offset, own.symbol, own.symbol_offset};
    }
  }
  return place;
}

// "#3 0x55d0c2a4b1a9 in FaultWithNull+0x9 (/path/program+0x11a9)\n"; `symbol` replaces the
// symbol's name when given (its demangled form).
void AddFrameLine(FixedText& line, size_t index, const void* pc, const CodePlace& place,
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
[[gnu::noinline]] __attribute__((no_sanitize("address", "thread"))) std::vector<void*>
CaptureStackFramesQuick(int skip) {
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
  if (first >= count) return {};
  return std::vector<void*>(frames + first, frames + count);
#else
  return CaptureStackFrames(skip + 1);
#endif
}

int detail::CaptureFramesRaw(void** frames, int max) { return Backtrace(frames, max); }

std::string StackFramesText(const std::vector<void*>& frames) {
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

namespace {

// Serialises the C library's local-zone conversions.
std::mutex& LocalZoneMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

LocalTimeParts LocalTime(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  // The zone abbreviation points into the C library's zone data, which a conversion on another
  // thread may rewrite: convert and copy it under one lock.
  std::lock_guard<std::mutex> lock(LocalZoneMutex());
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          tm.tm_zone != nullptr ? tm.tm_zone : "",
          static_cast<int>(tm.tm_gmtoff)};
}

int64_t LocalToUnix(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::lock_guard<std::mutex> lock(LocalZoneMutex());
  return static_cast<int64_t>(mktime(&tm));
}

int64_t CoarseUnixNanos() {
  struct timespec now {};
#ifdef CLOCK_REALTIME_COARSE
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
  clock_gettime(CLOCK_REALTIME, &now);
#endif
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int ProcessId() { return static_cast<int>(getpid()); }

namespace {

// What KeepCommandLine stored; written once at the start of main, before any other thread.
int keptArgc = 0;
char** keptArgv = nullptr;

}  // namespace

void KeepCommandLine(int argc, char** argv) {
  keptArgc = argc;
  keptArgv = argv;
}

std::vector<std::string> CommandLine() {
  if (keptArgv != nullptr) return std::vector<std::string>(keptArgv, keptArgv + keptArgc);
  std::vector<std::string> args;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

char PathSeparator() { return '/'; }

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string EnvironmentValue(const std::string& name, bool& found) {
  const char* value = std::getenv(name.c_str());
  found = value != nullptr;
  return found ? std::string(value) : std::string();
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // As the shell tests it: with the effective ids.
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

void SetUpConsole() {}

std::string HostName(std::string& error) {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) {
    error = std::string("gethostname: ") + std::strerror(errno);
    return "";
  }
  buf[sizeof buf - 1] = '\0';
  return buf;
}

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, std::string& error) {
  int fd;
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  do {
    fd = ::open(path.c_str(), flags, 0660);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { ::close(handle_); }

bool AppendFile::Write(std::string_view data) {
  std::string error;
  return Write(data, error);
}

bool AppendFile::Write(std::string_view data, std::string& error) {
  while (!data.empty()) {
    ssize_t n = ::write(handle_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("write: ") + (n < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, std::string& error,
                                           std::string* reason) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const std::string why = std::strerror(errno);
    error = "open " + path + ": " + why;
    if (reason != nullptr) *reason = why;
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(fd, path));
}

std::unique_ptr<InputFile> InputFile::OpenRegular(const std::string& path, std::string& error) {
  int fd;
  // Without blocking: opening a FIFO that has no writer would wait for one.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "open " + path + ": not a regular file";
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::unique_ptr<InputFile>(new InputFile(fd, path));
}

InputFile::~InputFile() { ::close(handle_); }

bool InputFile::OwnedByUser(std::string& why) const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) {
    why = std::string("fstat: ") + std::strerror(errno);
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "writable by other users";
    return false;
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    why = "owned by another user";
    return false;
  }
  return true;
}

bool InputFile::IsRegular() const {
  struct stat st {};
  return ::fstat(handle_, &st) == 0 && S_ISREG(st.st_mode);
}

bool InputFile::Seek(int64_t offset) {
  return ::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

int64_t InputFile::Read(void* buf, size_t n, std::string& error, std::string* reason) {
  ssize_t got;
  do {
    got = ::read(handle_, buf, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const std::string why = std::strerror(errno);
    error = "read " + path_ + ": " + why;
    if (reason != nullptr) *reason = why;
    return -1;
  }
  return got;
}

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// What the fault handler needs, prepared by InstallFaultHandlers: the handler itself only reads it.
struct FaultSetup {
  char folder[1024];        // of the dumps, beneath the working folder
  char prefix[1024];        // of the dump names: the program's name
  int working_folder = -1;  // opened at installation
  std::atomic<int32_t>* seq;
  int64_t utc_offset;  // seconds east of UTC at installation
  // The actions in place before, by the index of the signal in kFaultSignals: called after the
  // dump where they are handlers.
  struct sigaction previous[std::size(kFaultSignals)];
};
FaultSetup faultSetup;
// The working folder at installation, else the current one.
int StartFolder() { return faultSetup.working_folder >= 0 ? faultSetup.working_folder : AT_FDCWD; }
std::atomic<bool> faultHandlersInstalled{false};
// The thread (system thread id) writing the process's last dump; 0 while there is none.
std::atomic<pid_t> faultDumper{0};
constexpr size_t kAltStackSize = 64 * 1024;
// How long a fault waits for the dump of another thread's fault to end the process: 10 s.
constexpr int kDumperWaitSteps = 1000;
constexpr long kDumperWaitStepNanos = 10 * 1000 * 1000;

// The handler's writes: no allocation, no locale, no stdio. False, with errno, when one fails.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
bool WriteText(int fd, const FixedText& text) { return WriteAll(fd, text.text, text.size); }
bool WriteText(int fd, const char* text) { return WriteAll(fd, text, std::strlen(text)); }

// One line per frame, with its module and the offset in it; the symbols as the loader has them.
bool WriteFrames(int fd, void* const* frames, int count) {
  for (int i = 0; i < count; ++i) {
    FixedText line;
    AddFrameLine(line, static_cast<size_t>(i), frames[i], PlaceOf(frames[i]), nullptr);
    if (!WriteText(fd, line)) return false;
  }
  return true;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic trap)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abort)";
    default:
      return "unexpected signal";
  }
}

// The address of the faulting instruction, where the machine is known; null otherwise.
void* FaultingInstruction(void* context) {
#if defined(__x86_64__)
  return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return nullptr;
#endif
}

// Creates the dump file `name` in the dump folder, as CreateDumpFile does, and turns `name` into
// the path shown: folder, separator and the name made. Returns the descriptor, or -1 with errno
// set, or with `reason` set where errno would not say why.
int OpenFaultDump(FixedText& name, const char** reason) {
  int fd = detail::CreateDumpFileAt(faultSetup.working_folder, faultSetup.folder, name.text,
                                    sizeof name.text, reason);
  FixedText shown;
  shown.Add(faultSetup.folder).Add("/").Add(name.text);
  name = shown;
  return fd;
}

// The system's text for `error` (strerrordesc_np reads a constant table: no locale, no buffer).
const char* ErrorText(int error) {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "unknown error";
}

// Writes the dump of the fault `sig` with the frames of the faulting thread, from the signal frame
// on.
void WriteFaultDump(int sig, siginfo_t* info, void* context, void** frames, int count) {
  // Frames are return addresses, whose call lies one byte before (a call that never returns, such
  // as abort's, may be its function's last instruction); the faulting instruction is itself.
  void* faulting = context != nullptr ? FaultingInstruction(context) : nullptr;
  for (int i = 0; i < count; ++i) {
    if (frames[i] != faulting) frames[i] = static_cast<char*>(frames[i]) - 1;
  }

  FixedText description;
  description.Add("signal ").Add(SignalName(sig));
  if (sig != SIGABRT && info != nullptr) {
    description.Add(" at address 0x").Number(reinterpret_cast<uintptr_t>(info->si_addr), 16);
  }

  int32_t n = faultSetup.seq->fetch_add(1) + 1;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t days = (static_cast<int64_t>(now.tv_sec) + faultSetup.utc_offset) / 86400;
  // Days since 1970 to the civil date (proleptic Gregorian), as elsewhere in the code base.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);

  // The process id now: a process forked after the installation dumps under its own.
  FixedText name;
  name.Add(faultSetup.prefix).Add("-").Number(static_cast<uint64_t>(::getpid())).Add("-");
  name.Number(static_cast<uint64_t>(n)).Add("-");
  name.Number(static_cast<uint64_t>(year), 10, 4).Number(static_cast<uint64_t>(month), 10, 2);
  name.Number(static_cast<uint64_t>(day), 10, 2).Add("-dump.log");

  const char* failed_call = "open ";
  const char* reason = nullptr;
  int fd = OpenFaultDump(name, &reason);
  int error = errno;
  if (fd >= 0) {
    FixedText head;
    head.Add(description.text).Add("\r\n========\r\n");
    bool written =
        WriteText(fd, head) && WriteFrames(fd, frames, count) && WriteText(fd, FrameLookupHint());
    error = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    if (written) {
      // Announced only once the dump is complete.
      FixedText announce;
      announce.Add("存储异常到文件:  ").Add(name.text).Add("\nhas error\n");
      announce.Add(description.text).Add("\ndebug stack output:\n");
      if (WriteText(1, announce) && WriteFrames(1, frames, count)) {
        WriteText(1, FrameLookupHint());
      }
      return;
    }
    failed_call = "write ";
  }
  FixedText lines;
  lines.Add("存储异常文件失败: ").Add(failed_call).Add(name.text).Add(": ");
  lines.Add(reason != nullptr ? reason : ErrorText(error));
  lines.Add("\n捕捉到的异常: ").Add(description.text).Add("\n异常堆栈信息: \n");
  if (WriteText(2, lines) && WriteFrames(2, frames, count)) {
    WriteText(2, FrameLookupHint());
  }
}

// Calls the handler that was in place before, where there was one, then ends the process with the
// signal's default action, so that its status and core dump stay as without the handlers.
void EndAsTheFaultWould(int sig, siginfo_t* info, void* context) {
  for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (kFaultSignals[i] != sig) continue;
    const struct sigaction& previous = faultSetup.previous[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(sig);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  // Blocked while its handler runs: raised, it waits until unblocked, then ends the process.
  ::raise(sig);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
}

void OnFault(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // A standard output whose reader is gone must not end the process with SIGPIPE before the fault
  // does; the process ends in this handler, so the mask is never restored.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  if (ClaimFaultDump()) {
    void* frames[64];
    const int count = Backtrace(frames, 64);
    // The handler's own frame is of no interest; the signal frame and the faulting code follow.
    const int first = count > 1 ? 1 : 0;
    WriteFaultDump(sig, info, context, frames + first, count - first);
  }
  errno = saved_errno;
  EndAsTheFaultWould(sig, info, context);
}

// After fork the child is a process of its own: its dumps start at 1, and no thread of it dumps.
void ForgetParentDumps() {
  if (faultSetup.seq != nullptr) faultSetup.seq->store(0);
  faultDumper.store(0);
}

// An alternate signal stack with an inaccessible page below it: an overflow of the handler's own
// stack faults there instead of writing into other memory.
struct AltStack {
  void* mapping;
  size_t size;
};

size_t PageSize() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

void FreeAltStack(void* stack) {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  auto* alt = static_cast<AltStack*>(stack);
  munmap(alt->mapping, alt->size);
  delete alt;
}

}  // namespace

bool ClaimFaultDump() {
  const pid_t self = gettid();
  pid_t holder = 0;
  if (faultDumper.compare_exchange_strong(holder, self)) return true;
  if (holder == self) return false;
  // The dumping thread ends the process once its dump is complete; a dump that hangs must not
  // keep this fault from ending it, so the wait is bounded.
  for (int i = 0; i < kDumperWaitSteps; ++i) {
    struct timespec step {
      0, kDumperWaitStepNanos
    };
    nanosleep(&step, nullptr);
  }
  return false;
}

void PrepareThreadForFaults() {
  if (!faultHandlersInstalled.load(std::memory_order_acquire)) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  const size_t guard = PageSize();
  const size_t size = guard + (kAltStackSize + guard - 1) / guard * guard;
  void* mapping =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  if (mprotect(mapping, guard, PROT_NONE) != 0) {
    munmap(mapping, size);
    return;
  }
  stack_t alt{};
  alt.ss_sp = static_cast<char*>(mapping) + guard;
  alt.ss_size = size - guard;
  AltStack* owned = new (std::nothrow) AltStack{mapping, size};
  if (owned == nullptr || sigaltstack(&alt, nullptr) != 0) {
    delete owned;
    munmap(mapping, size);
    return;
  }
  AtThreadExit(FreeAltStack, owned);
}

void InstallFaultHandlers(const std::string& folder, const std::string& program,
                          std::atomic<int32_t>* seq) {
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (program.size() >= sizeof faultSetup.prefix || dir.size() >= sizeof faultSetup.folder) return;
  std::memcpy(faultSetup.prefix, program.c_str(), program.size() + 1);
  std::memcpy(faultSetup.folder, dir.c_str(), dir.size() + 1);
  faultSetup.working_folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  faultSetup.seq = seq;
  faultSetup.utc_offset = LocalTime(static_cast<int64_t>(std::time(nullptr))).utc_offset_seconds;
  static std::once_flag fork_hook;
  std::call_once(fork_hook, [] { pthread_atfork(nullptr, nullptr, ForgetParentDumps); });
  faultHandlersInstalled.store(true, std::memory_order_release);
  detail::PrepareThrowRecords();
  PrepareThreadForFaults();
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  // No SA_RESETHAND: it would reset the action for the whole process at the first fault, and a
  // second thread's fault would end the process while the first is still writing its dump.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
    struct sigaction previous {};
    sigaction(kFaultSignals[i], &action, &previous);
    // Installed twice, the handler would chain to itself.
    if ((previous.sa_flags & SA_SIGINFO) == 0 || previous.sa_sigaction != OnFault) {
      faultSetup.previous[i] = previous;
    }
  }
}

bool FaultHandlersInstalled() {
  struct sigaction current {};
  return sigaction(SIGSEGV, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == OnFault;
}

BrokenPipeShield::BrokenPipeShield() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  was_blocked_ = sigismember(&before, SIGPIPE) == 1;
  sigset_t pending;
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

BrokenPipeShield::~BrokenPipeShield() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  // A SIGPIPE raised by the writes meanwhile is taken here, so that unblocking it ends nothing.
  if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const struct timespec now {};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  if (!was_blocked_) pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
}

}  // namespace platform
