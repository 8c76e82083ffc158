#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/throw_stack.h"

// The C++ runtime's throw entry point, defined here in front of the runtime library's own: it
// records where the value is thrown, then hands over to the next definition (the runtime's, or a
// sanitizer's wrapper of it). Shared libraries that throw come here too, as the runtime library
// calls its entry point through the symbol table.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));
  static const ThrowFn next = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (next == nullptr) std::abort();
  platform::detail::RecordThrow(object, __builtin_extract_return_addr(__builtin_return_address(0)));
  next(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1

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

int detail::CaptureFramesRaw(void** frames, int max) { return backtrace(frames, max); }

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

int ProcessId() { return static_cast<int>(getpid()); }

std::vector<std::string> CommandLine() {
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

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, std::string& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { ::close(handle_); }

bool AppendFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(handle_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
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

InputFile::~InputFile() { ::close(handle_); }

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
