#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/fault_dump.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/throw_stack.h"

#if !defined(PLATFORM_WRAPPED_THROW)
// With the shared C++ runtime, the throw entry point is defined here in front of the runtime
// library's own: it records where the value is thrown, then hands over to the next definition (the
// runtime's, or a sanitizer's wrapper of it). Shared libraries that throw come here too, as the
// runtime library calls its entry point through the symbol table.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));
  static const ThrowFn next = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (next == nullptr) std::abort();
  platform::detail::RecordThrow(object, type,
                                __builtin_extract_return_addr(__builtin_return_address(0)));
  next(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
#endif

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
        if (w->count >= 0) w->frames[w->count] = reinterpret_cast<void*>(_Unwind_GetIP(context));
        return ++w->count == w->max ? _URC_END_OF_STACK : _URC_NO_REASON;
      },
      &walk);
  return std::max(walk.count, 0);
}

// "module(mangled+0x1f) [0xaddr]" -> "module(demangled+0x1f) [0xaddr]".
std::string DemangleFrame(const char* frame) {
  std::string text = frame;
  size_t open = text.find('(');
  size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status == 0 && plain != nullptr) text.replace(open + 1, mangled.size(), plain);
  std::free(plain);
  return text;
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
  if (frames.empty()) return "";
  // Frames are return addresses: the call lies one byte before. A call that never returns (a
  // throw) may be a function's last instruction, whose return address is the next function's.
  std::vector<void*> calls(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    calls[i] = static_cast<char*>(frames[i]) - (frames[i] != nullptr ? 1 : 0);
  }
  char** symbols = backtrace_symbols(calls.data(), static_cast<int>(calls.size()));
  std::string text;
  for (size_t i = 0; i < frames.size(); ++i) {
    text += symbols != nullptr ? DemangleFrame(symbols[i]) : std::string("?");
    text += '\n';
  }
  std::free(symbols);
  return text;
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

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, std::string& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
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

int64_t InputFile::Read(void* buf, size_t n, std::string& error) {
  ssize_t got;
  do {
    got = ::read(handle_, buf, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error = "read " + path_ + ": " + std::strerror(errno);
    return -1;
  }
  return got;
}

namespace {

std::string ShellQuote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::string& out_path, const std::string& err_path,
               const std::vector<std::string>& env, int* end_signal) {
  std::string command = cwd.empty() ? "" : "cd " + ShellQuote(cwd) + " && ";
  command += "exec ";
  if (!env.empty()) {
    command += "env";
    for (const std::string& entry : env) command += " " + ShellQuote(entry);
    command += " ";
  }
  command += ShellQuote(program);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  command += " >" + ShellQuote(out_path) + " 2>" + ShellQuote(err_path) + " </dev/null";
  int raw = std::system(command.c_str());
  if (end_signal != nullptr) *end_signal = raw != -1 && WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

namespace {

// What the fault handler needs, prepared by InstallFaultHandlers: the handler itself only reads it.
struct FaultSetup {
  char folder[1024];        // of the dumps, beneath the working folder
  char prefix[1024];        // of the dump names
  int working_folder = -1;  // opened at installation
  std::atomic<int32_t>* seq;
  int64_t utc_offset;  // seconds east of UTC at installation
};
FaultSetup faultSetup;
std::atomic<bool> faultHandlersInstalled{false};
constexpr size_t kAltStackSize = 64 * 1024;

// Texts of the fault handler: no allocation, no locale, no stdio.
using FixedText = detail::FixedText<char>;

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}
void WriteText(int fd, const FixedText& text) { WriteAll(fd, text.text, text.size); }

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
// the path shown: folder, separator and the name made. Returns the descriptor, or -1.
int OpenFaultDump(FixedText& name) {
  const char* reason = nullptr;
  int fd = detail::CreateDumpFileAt(faultSetup.working_folder, faultSetup.folder, name.text,
                                    sizeof name.text, &reason);
  FixedText shown;
  shown.Add(faultSetup.folder).Add("/").Add(name.text);
  name = shown;
  return fd;
}

void OnFault(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  void* frames[64];
  int count = Backtrace(frames, 64);
  // The handler's own frame is of no interest; the signal frame and the faulting code follow.
  int first = count > 1 ? 1 : 0;
  // Frames are return addresses, whose call lies one byte before (a call that never returns, such
  // as abort's, may be its function's last instruction); the faulting instruction is itself.
  void* faulting = context != nullptr ? FaultingInstruction(context) : nullptr;
  for (int i = first; i < count; ++i) {
    if (frames[i] != faulting && frames[i] != nullptr)
      frames[i] = static_cast<char*>(frames[i]) - 1;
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

  FixedText name;
  name.Add(faultSetup.prefix).Number(static_cast<uint64_t>(n)).Add("-");
  name.Number(static_cast<uint64_t>(year), 10, 4).Number(static_cast<uint64_t>(month), 10, 2);
  name.Number(static_cast<uint64_t>(day), 10, 2).Add("-dump.log");

  int fd = OpenFaultDump(name);
  if (fd < 0) {
    FixedText lines;
    lines.Add("存储异常文件失败: open ").Add(name.text).Add("\n捕捉到的异常: ");
    lines.Add(description.text).Add("\n异常堆栈信息: \n");
    WriteText(2, lines);
    backtrace_symbols_fd(frames + first, count - first, 2);
  } else {
    FixedText announce;
    announce.Add("存储异常到文件:  ").Add(name.text).Add("\nhas error\n");
    announce.Add(description.text).Add("\ndebug stack output:\n");
    WriteText(1, announce);
    FixedText head;
    head.Add(description.text).Add("\r\n========\r\n");
    WriteText(fd, head);
    backtrace_symbols_fd(frames + first, count - first, fd);
    ::close(fd);
    backtrace_symbols_fd(frames + first, count - first, 1);
  }
  // The handler was reset to the default action on entry: the signal, raised again, is delivered
  // when the handler returns (a hardware fault also recurs when its instruction runs again).
  errno = saved_errno;
  ::raise(sig);
}

void FreeAltStack(void* memory) {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  std::free(memory);
}

}  // namespace

void PrepareThreadForFaults() {
  if (!faultHandlersInstalled.load(std::memory_order_acquire)) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  void* memory = std::malloc(kAltStackSize);
  if (memory == nullptr) return;
  stack_t alt{};
  alt.ss_sp = memory;
  alt.ss_size = kAltStackSize;
  if (sigaltstack(&alt, nullptr) != 0) {
    std::free(memory);
    return;
  }
  AtThreadExit(FreeAltStack, memory);
}

void InstallFaultHandlers(const std::string& folder, const std::string& prefix,
                          std::atomic<int32_t>* seq) {
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (prefix.size() >= sizeof faultSetup.prefix || dir.size() >= sizeof faultSetup.folder) return;
  std::memcpy(faultSetup.prefix, prefix.c_str(), prefix.size() + 1);
  std::memcpy(faultSetup.folder, dir.c_str(), dir.size() + 1);
  faultSetup.working_folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  faultSetup.seq = seq;
  faultSetup.utc_offset = LocalTime(static_cast<int64_t>(std::time(nullptr))).utc_offset_seconds;
  faultHandlersInstalled.store(true, std::memory_order_release);
  detail::PrepareThrowRecords();
  PrepareThreadForFaults();
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
}

bool FaultHandlersInstalled() {
  struct sigaction current {};
  return sigaction(SIGSEGV, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == OnFault;
}

}  // namespace platform
