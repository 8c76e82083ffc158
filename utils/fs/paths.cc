#include "utils/fs/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "utils/core/fs_path.h"

namespace utils {
namespace {

Error ErrorOf(const char* op, const std::string& path, const std::error_code& ec) {
  return Error::New(std::string(op) + " " + path + ": " + ec.message());
}

// The folder part of `path` with the platform's separators, cleaned.
std::string PlatformDir(std::string path) {
  char sep = platform::PathSeparator();
  std::replace(path.begin(), path.end(), '/', sep);
  size_t cut = path.rfind(sep);
  return CleanPath(cut == std::string::npos ? "" : std::string_view(path).substr(0, cut + 1), sep);
}

// The first program named `name` in a folder of the search path (PATH), as the command
// interpreter finds it (a file it may not execute is passed over); `name` itself when there is
// none.
std::string SearchPath(const std::string& name) {
  bool found = false;
  const std::string list = name.empty() ? "" : platform::EnvironmentValue("PATH", found);
  if (!found) return name;
  const char listSep = platform::PathSeparator() == '\\' ? ';' : ':';
  std::string_view folders(list);
  while (!folders.empty()) {
    size_t cut = std::min(folders.find(listSep), folders.size());
    std::string folder(folders.substr(0, cut));
    folders.remove_prefix(std::min(cut + 1, folders.size()));
    std::string candidate = PathText(FsPath(folder.empty() ? "." : folder) / FsPath(name));
    if (platform::IsExecutableFile(candidate)) return candidate;
  }
  return name;
}

}  // namespace

std::string CleanPath(std::string_view path, char sep) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == sep;
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
  if (rooted) {
    out += sep;
    r = dotdot = 1;
  }
  auto ends_element = [&](size_t i) { return i == n || path[i] == sep; };
  while (r < n) {
    if (path[r] == sep) {
      ++r;
    } else if (path[r] == '.' && ends_element(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && ends_element(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != sep) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += sep;
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      for (; r < n && path[r] != sep; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

std::string ExtractFilePath(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  size_t cut = slashed.rfind('/');
  return CleanPath(cut == std::string::npos ? "" : std::string_view(slashed).substr(0, cut + 1),
                   '/');
}

Result<std::string> GetCurrentDirectory() {
  // The operating system knows the program's file; argument 0 is the fallback where it cannot
  // tell (no /proc), found on the search path when it names no folder.
  std::string program = platform::ExecutablePath();
  if (program.empty()) {
    std::vector<std::string> args = platform::CommandLine();
    program = args.empty() ? "" : args[0];
    if (program.find_first_of(std::string("/") + platform::PathSeparator()) == std::string::npos) {
      program = SearchPath(program);
    }
    // A link to the program elsewhere must not make that folder's log.xml the installation's:
    // every link on the way, the last included, is resolved.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(FsPath(program), ec);
    if (!ec) program = PathText(resolved);
  }
  std::string dir = PlatformDir(program);
  std::filesystem::path as_path = FsPath(dir);
  if (as_path.is_absolute()) return {dir, Error()};
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return {"", ErrorOf("getwd", dir, ec)};
  return {CleanPath(PathText(cwd / as_path), platform::PathSeparator()), Error()};
}

Result<std::string> GetExecuteFileDirectory() { return GetCurrentDirectory(); }

const std::string& ProgramDir() {
  static const std::string dir = GetCurrentDirectory().value;
  return dir;
}

std::string DeleteFileNameExt(std::string_view path) {
  for (size_t i = path.size(); i-- > 0 && path[i] != '/';) {
    if (path[i] == '.') return std::string(path.substr(0, i));
  }
  return std::string(path);
}

Result<bool> PathExists(const std::string& path) {
  std::error_code ec;
  (void)std::filesystem::status(FsPath(path), ec);
  if (!ec) return {true, Error()};
  if (ec == std::errc::no_such_file_or_directory) return {false, Error()};
  return {false, ErrorOf("stat", path, ec)};
}

bool ForceCreatePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(FsPath(path), ec);
  return !ec || ec == std::errc::file_exists;
}

Error ForceCreateFilePath(const std::string& file) {
  std::string dir = ExtractFilePath(file);
  if (PathExists(dir).value) return Error();
  std::error_code ec;
  std::filesystem::create_directories(FsPath(dir), ec);
  return ec ? ErrorOf("mkdir", dir, ec) : Error();
}

}  // namespace utils
