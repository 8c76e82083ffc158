#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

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

std::string StackTrace(int skip) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  char** symbols = backtrace_symbols(frames, count);
  std::string text;
  // Frame 0 is StackTrace itself.
  for (int i = 1 + (skip > 0 ? skip : 0); i < count; ++i) {
    text += symbols != nullptr ? DemangleFrame(symbols[i]) : std::string("?");
    text += '\n';
  }
  std::free(symbols);
  return text;
}

LocalTimeParts LocalTime(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          tm.tm_zone != nullptr ? tm.tm_zone : ""};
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
