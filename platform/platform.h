// The operating-system layer: every OS call of the code base lives behind these functions.
#ifndef PLATFORM_PLATFORM_H_
#define PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Text of the calling thread's stack, one frame per line, innermost first. `skip` drops that many
// frames above the caller of StackTrace (0 keeps the caller itself).
std::string StackTrace(int skip = 0);

// Calendar and clock of a moment in the local time zone.
struct LocalTimeParts {
  int year, month, day, hour, minute, second;
  std::string zone;  // abbreviation of the zone in force at that moment, such as "CST"
};
LocalTimeParts LocalTime(int64_t unix_seconds);

// A file opened for reading only; closed when destroyed.
class InputFile {
 public:
  // Opens `path`; on failure returns null and sets `error` to "open PATH: REASON".
  static std::unique_ptr<InputFile> Open(const std::string& path, std::string& error);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Moves the read position to `offset` bytes from the start; false when that fails.
  bool Seek(int64_t offset);
  // One read of at most `n` bytes; never waits to fill `buf`. Returns the count read, 0 at end of
  // file, or -1 with `error` set to "read PATH: REASON".
  int64_t Read(void* buf, size_t n, std::string& error);

 private:
  InputFile(int handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  int handle_;
  std::string path_;
};

// Runs `program` with `args` through the command interpreter, in the folder `cwd` (the current
// one when empty), with standard output and standard error sent to the two files. Returns the
// program's exit status, or -1 when it did not exit normally.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::string& out_path, const std::string& err_path);

}  // namespace platform

#endif  // PLATFORM_PLATFORM_H_
