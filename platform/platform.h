// The operating-system layer: every OS call of the code base lives behind these functions.
#ifndef PLATFORM_PLATFORM_H_
#define PLATFORM_PLATFORM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace detail {
struct FileAccess;
}  // namespace detail

#ifdef _WIN32
// A reader-writer lock over the system's slim reader-writer lock. MinGW-w64's std::shared_mutex
// rests on a pthread emulation whose read-write lock can deadlock under contention.
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* srw_ = nullptr;  // the system lock: one pointer, zero when free
};
#else
using SharedMutex = std::shared_mutex;
#endif

// Text of the calling thread's stack, one frame per line, innermost first. `skip` drops that many
// frames above the caller of StackTrace (0 keeps the caller itself).
std::string StackTrace(int skip = 0);
// The raw return addresses of the calling thread's stack, innermost first, without symbol lookup:
// cheap enough to record often and turn into text only when shown. `skip` drops that many frames
// above the caller of CaptureStackFrames (0 keeps the caller itself).
std::vector<void*> CaptureStackFrames(int skip = 0);
// The same raw return addresses, the innermost `max` (0 to 64) written into `frames`; returns how
// many it wrote. On POSIX cheaply enough to take on every posted task (tens of nanoseconds where
// CaptureStackFrames takes microseconds, no allocation): a walk of the frame-pointer chain within
// the thread's stack, where frames of code built without frame pointers (system libraries) may be
// missing or end the walk early, so crash reports use CaptureStackFrames. On Windows the same walk
// as CaptureStackFrames.
int CaptureStackFramesQuick(void** frames, int max, int skip = 0);
// Text of frames captured by CaptureStackFrames, in StackTrace's form: one frame per line, with
// the frame's address, its function (demangled) where known, and its module with the offset in it.
std::string StackFramesText(std::span<void* const> frames);
// One line (ending in LF) that tells how to turn the module offsets of the frames into files and
// lines; dumps end with it.
const char* FrameLookupHint();

// Calls `fn(arg)` when the calling thread ends, calls registered later first; not for the main
// thread when the process ends, so what they would free stays usable by static destructors. `arg`
// is handed over as given: the call needs none of the thread's own storage, which some platforms
// release before running such calls (a thread_local with a destructor is unsafe there).
void AtThreadExit(void (*fn)(void*), void* arg);

// Calendar and clock of a moment in the local time zone.
struct LocalTimeParts {
  int year, month, day, hour, minute, second;
  std::string zone;        // abbreviation of the zone in force at that moment, such as "CST"
  int utc_offset_seconds;  // east of UTC positive
};
LocalTimeParts LocalTime(int64_t unix_seconds);
// The moment (seconds since 1970 UTC) of a local calendar time; `month` 1-12. Fields out of range
// are normalised as the C library does.
int64_t LocalToUnix(int year, int month, int day, int hour, int minute, int second);

// Nanoseconds since 1970 UTC from the system's coarse clock: cheap enough to read on every queue
// operation, at the price of a resolution of a few milliseconds.
int64_t CoarseUnixNanos();

// The id of this process.
int ProcessId();
// Keeps main's arguments for CommandLine; call it first thing in main. It only stores the two
// values (the arguments live as long as the process), so it cannot fail.
void KeepCommandLine(int argc, char** argv);
// The command line the process was started with; element 0 is the program as it was started.
// POSIX: the arguments kept by KeepCommandLine, else (a program that kept none) those the system
// shows for the process where it can, else none. Windows: the UTF-16 command line, as UTF-8.
std::vector<std::string> CommandLine();
// The separator of path elements: '\\' on Windows, '/' elsewhere.
char PathSeparator();
// The path of the running program's file, resolved by the operating system; empty when unknown.
std::string ExecutablePath();
// The value of the environment variable `name`, as UTF-8; `found` tells whether it is set.
std::string EnvironmentValue(const std::string& name, bool& found);
// Whether the command interpreter would start `path` as a program: POSIX: a regular file this
// process may execute; Windows (no execute permission): a file that is no folder.
bool IsExecutableFile(const std::string& path);

// Prepares the standard streams at program start: on Windows the console shows UTF-8 and "\n" is
// written as one byte, so output is byte for byte the same on every platform.
void SetUpConsole();
// Flushes the C library's standard output, which std::cout and the console log writer write
// through. False, with the system's reason in `reason`, when this flush or an earlier write to
// standard output failed (a full disk, a closed descriptor, a pipe without reader).
bool FlushStandardOutput(std::string& reason);

// The computer's host name (on Windows its physical DNS host name); sets `error` on failure.
std::string HostName(std::string& error);
// The MD5 digest of `data`.
std::array<uint8_t, 16> Md5(const void* data, size_t size);
// Fills `out` from the cryptographic random source; false with `error` set on failure.
bool RandomBytes(void* out, size_t size, std::string& error);

// A file open for appending, opened through a Folder (folder.h) relative to the folder's handle or
// made by CreateDumpFile; closed when destroyed.
class AppendFile {
 public:
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  // Writes all of `data`; false when a write fails.
  bool Write(std::string_view data);
  // As Write, with `error` set to the system's reason ("write: No space left on device").
  bool Write(std::string_view data, std::string& error);

 private:
  friend struct detail::FileAccess;
  explicit AppendFile(int handle) : handle_(handle) {}
  int handle_;
};

// A file opened for reading only; closed when destroyed.
class InputFile {
 public:
  // Opens `path`; on failure returns null and sets `error` to "open PATH: REASON" and, when
  // given, `reason` to the system's REASON alone.
  static std::unique_ptr<InputFile> Open(const std::string& path, std::string& error,
                                         std::string* reason = nullptr);
  // Opens `path` only when it is a regular file, without waiting on a FIFO or device; anything
  // else gives null and "open PATH: not a regular file".
  static std::unique_ptr<InputFile> OpenRegular(const std::string& path, std::string& error);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Moves the read position to `offset` bytes from the start; false when that fails.
  bool Seek(int64_t offset);
  // True for a regular file (not a pipe, device or folder): reads of it return all that was asked
  // for until its end.
  bool IsRegular() const;
  // One read of at most `n` bytes; never waits to fill `buf`. Returns the count read, 0 at end of
  // file, or -1 with `error` set to "read PATH: REASON" and, when given, `reason` to REASON alone.
  int64_t Read(void* buf, size_t n, std::string& error, std::string* reason = nullptr);
  // False, with the reason in `why`, when another user could have written the open file: it is
  // writable by its group or by others, or owned by a user other than the one running the
  // process (root excepted). Always true where the platform has no such owner and bits.
  bool OwnedByUser(std::string& why) const;

 private:
  InputFile(int handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  int handle_;
  std::string path_;
};

}  // namespace platform

#endif  // PLATFORM_PLATFORM_H_
