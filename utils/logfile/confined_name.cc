// The check of a log file name against the folder it must stay beneath.
#include "utils/logfile/confined_name.h"

#include <filesystem>

#include "utils/core/fs_path.h"

namespace utils {

Error OutsideFolderReason(const std::string& name) {
  std::filesystem::path path = FsPath(name);
  if (path.has_root_name() || path.has_root_directory()) return Error::New("an absolute path");
  for (const std::filesystem::path& element : path) {
    if (element == "..") return Error::New("it climbs out with \"..\"");
  }
  return Error();
}

}  // namespace utils
