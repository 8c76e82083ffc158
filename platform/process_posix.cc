// POSIX process: its id, command line, program file, environment and host.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

int ProcessId() { return static_cast<int>(getpid()); }

namespace {

// What KeepCommandLine stored; written once at the start of main, before any other thread.
int keptArgc = 0;
char** keptArgv = nullptr;

}  // namespace

void KeepCommandLine(int argc, char** argv) {
  // Only the pointer is stored, so the array must outlive every later CommandLine call, as main's
  // own argv does.
  keptArgc = argc;
  keptArgv = argv;
}

std::vector<std::string> CommandLine() {
  if (keptArgv != nullptr) return std::vector<std::string>(keptArgv, keptArgv + keptArgc);
  std::vector<std::string> args;
  // Without kept arguments, the kernel's copy is read, where a zero byte ends each one.
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // Empty arguments survive: "a\0\0b\0" gives "a", "" and "b", and the last zero byte adds no
  // extra entry.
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
  // readlink writes no terminating zero, so the string's length comes from its result.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string EnvironmentValue(const std::string& name, bool& found) {
  const char* value = std::getenv(name.c_str());
  // Tells an unset variable from one set to an empty value, as both return "".
  found = value != nullptr;
  return found ? std::string(value) : std::string();
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // Folders are refused here because their execute bit means search permission; stat follows
  // links, so a link to a program passes.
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
  // A name cut to fit the buffer may come back without its terminating zero.
  buf[sizeof buf - 1] = '\0';
  return buf;
}

}  // namespace platform
