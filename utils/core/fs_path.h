// Conversions between the code base's UTF-8 texts and file-system paths. A path made from plain
// text is read in the system's code page on Windows, so every path the code opens, tests or
// renames goes through FsPath.
#ifndef UTILS_CORE_FS_PATH_H_
#define UTILS_CORE_FS_PATH_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace utils {

// The path named by the UTF-8 text `utf8`.
inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The UTF-8 text of `path`.
inline std::string PathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace utils

#endif  // UTILS_CORE_FS_PATH_H_
