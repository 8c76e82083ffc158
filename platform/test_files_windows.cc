// Windows file facilities for tests.
#include "platform/test_files.h"

namespace platform {

std::unique_ptr<AppendFile> OpenFullDevice(std::string& error) {
  error = "open /dev/full: no such device on Windows";
  return nullptr;
}

}  // namespace platform
