// Folder and file-name helpers for log and dump files, and the program's folder.
#ifndef UTILS_FS_PATHS_H_
#define UTILS_FS_PATHS_H_

#include <string>
#include <string_view>
#include <utility>

#include "utils/core/error.h"
#include "utils/core/result.h"

namespace utils {

// The folder part of `path` with "/" as separator ("\" is turned into "/" first), lexically
// cleaned: C:\logs\app.log gives C:/logs, app.log gives ".", a/b/../c.txt gives a.
std::string ExtractFilePath(std::string_view path);

// The absolute folder of the program file, as the operating system tells it; where it cannot
// (no /proc), from argument 0 of the command line, found on the search path when it names no
// folder, with every symbolic link resolved. Despite its name, not the working folder.
Result<std::string> GetCurrentDirectory();
// The same as GetCurrentDirectory.
Result<std::string> GetExecuteFileDirectory();

// The program's folder, kept from the first call (made at start).
const std::string& ProgramDir();

// `path` without its extension: the text from the last "." that is not followed by a "/".
std::string DeleteFileNameExt(std::string_view path);

// Whether `path` exists; a failure other than "does not exist" is returned as the error.
Result<bool> PathExists(const std::string& path);

// Creates the folder and its missing parents (permission bits 0777 before the process's mask);
// true when the folder exists afterwards.
bool ForceCreatePath(const std::string& path);

// Creates the folder that will hold `file` when it does not exist.
Error ForceCreateFilePath(const std::string& file);

// Lexical cleaning with `separator`: repeated separators become one, "." elements vanish, an
// element followed by ".." vanishes with it, ".." right after a leading separator vanishes,
// trailing separators go; an empty result is ".".
std::string CleanPath(std::string_view path, char separator);

}  // namespace utils

#endif  // UTILS_FS_PATHS_H_
