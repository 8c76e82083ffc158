// Whether a configured log file name stays beneath the folder its writer is confined to.
#ifndef UTILS_LOGFILE_CONFINED_NAME_H_
#define UTILS_LOGFILE_CONFINED_NAME_H_

#include <string>

#include "utils/core/error.h"

namespace utils {

// No error when the file name `name` names a file beneath its folder: not absolute, no ".."
// element; else why not. Links are refused where each file is opened, through the folder's
// handle: a check of them here could be undone before the use.
Error OutsideFolderReason(const std::string& name);

}  // namespace utils

#endif  // UTILS_LOGFILE_CONFINED_NAME_H_
