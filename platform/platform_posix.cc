#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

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
  int count = backtrace(frames, kMaxFrames);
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

std::string StackFramesText(const std::vector<void*>& frames) {
  if (frames.empty()) return "";
  char** symbols = backtrace_symbols(frames.data(), static_cast<int>(frames.size()));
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

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, std::string& error,
                                             bool no_follow) {
  int fd;
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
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
               const std::string& cwd, const std::string& out_path, const std::string& err_path) {
  std::string command = cwd.empty() ? "" : "cd " + ShellQuote(cwd) + " && ";
  command += "exec " + ShellQuote(program);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  command += " >" + ShellQuote(out_path) + " 2>" + ShellQuote(err_path) + " </dev/null";
  int raw = std::system(command.c_str());
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace platform
