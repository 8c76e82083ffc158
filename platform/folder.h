// A folder reached by handle: opened once, and every file beneath it opened, made and renamed
// relative to that handle, so that nothing swapped in after a check can redirect a write.
#ifndef PLATFORM_FOLDER_H_
#define PLATFORM_FOLDER_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// An advisory lock on a file name, held until destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Names are relative to the folder, elements separated by '/' (also '\\' on Windows).
class Folder {
 public:
  // The folder `path` (the working folder for "."), opened once. Names beneath a confined folder
  // may not be absolute, climb with "..", or pass a symbolic link (Windows: a reparse point) in
  // any element, the last included; a name that tries is refused without any effect. Linux
  // resolves names with openat2 where the kernel has it, else element by element.
  static std::shared_ptr<Folder> OpenConfined(const std::string& path, std::string& error);
  // Names as given, relative to the working folder of the moment, links followed: for names that
  // the installation chose.
  static std::shared_ptr<Folder> Anywhere();

  virtual ~Folder() = default;

  // Opens `name` for appending (every write lands at the end, also with other writers), created
  // when absent (permission bits 0660) with its missing folders (0777). Only a regular file is
  // opened, never waiting on a FIFO; in a confined folder only one with a single link, so that
  // a hard link to a file elsewhere is not written. On failure null and "open NAME: REASON".
  virtual std::unique_ptr<AppendFile> OpenAppend(const std::string& name,
                                                 std::string& error) const = 0;
  // Whether something (of any type, a link included) has the name `name`.
  virtual bool Exists(const std::string& name) const = 0;
  // Renames `from` to `to`, replacing `to`. On failure false and "rename FROM TO: REASON";
  // `missing` tells that `from` did not exist.
  virtual bool Rename(const std::string& from, const std::string& to, bool& missing,
                      std::string& error) const = 0;
  // Waits for the advisory lock that every process and thread takes before it rotates or opens
  // `name` (POSIX: flock of its folder, made when missing; Windows: LockFileEx of NAME.lock).
  // Null with the reason on failure.
  virtual std::unique_ptr<FileLock> Lock(const std::string& name, std::string& error) const = 0;
  // Whether `name` still names the open `file`: false once it was renamed or removed.
  virtual bool StillNames(const std::string& name, const AppendFile& file) const = 0;
};

// Creates a dump file: the folder `folder` beneath the working folder is made when missing (one
// level); a folder that is a link, no folder, or owned by another user than the one running
// (root excepted) is refused. The file `name` in it is made new, never opened when it exists
// (no link followed, no FIFO waited on): when taken, "-dump.log" at the end of `name` becomes
// "-dump-2.log", "-dump-3.log" and so on. `name` gets the name made. On failure null and
// "open FOLDER/NAME: REASON".
std::unique_ptr<AppendFile> CreateDumpFile(const std::string& folder, std::string& name,
                                           std::string& error);

// Opens the null device, read-only, on each of descriptors 0, 1 and 2 that is closed, so that no
// file opened later takes its place and receives what is meant for the console, while a write to
// a closed standard stream still fails as it would have. Call it first thing in main.
void OpenClosedStandardDescriptors();

}  // namespace platform

#endif  // PLATFORM_FOLDER_H_
