// Rotation of log files: a full file moves to numbered copies before a new one takes its name.
#ifndef UTILS_LOGFILE_ROTATE_FILE_H_
#define UTILS_LOGFILE_ROTATE_FILE_H_

#include <string>

#include "platform/folder.h"
#include "utils/core/error.h"

namespace utils {

// Moves an existing file at `path` of `folder` out of the way: path.99 … path.1 move up by one
// (path.100 is replaced), then path becomes path.1. Writers of several processes that share a file
// call it only under the file's lock (Folder::Lock), so that no two rotations overlap.
Error CheckRotateFile(const std::string& path,
                      const platform::Folder& folder = *platform::Folder::Anywhere());

}  // namespace utils

#endif  // UTILS_LOGFILE_ROTATE_FILE_H_
