// File facilities for tests only: the platform_testsupport library, which is not installed.
#ifndef PLATFORM_TEST_FILES_H_
#define PLATFORM_TEST_FILES_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

#ifndef _WIN32
// An append file on which every write fails for want of space (the device /dev/full; Windows has
// none), so that tests see a failed write with the system's reason. Null with "open PATH: REASON"
// on failure.
std::unique_ptr<AppendFile> OpenFullDevice(std::string& error);
#endif

}  // namespace platform

#endif  // PLATFORM_TEST_FILES_H_
