#include "utils/fs/file_helpers.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "utils/core/fs_path.h"

namespace utils {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A reader with its own 4096-byte buffer: a read into a block of at least that size while the
// buffer is empty goes straight to the file; otherwise the buffer is refilled by one file read
// when empty and as much of it as fits is copied.
class BufferedReader {
 public:
  explicit BufferedReader(platform::InputFile& file) : file_(file) {}

  // Returns the count read, 0 at end of file, or -1 with `error` set.
  int64_t Read(uint8_t* dst, size_t n, std::string& error) {
    if (n == 0) return 0;
    if (start_ == end_) {
      if (n >= kSize) return file_.Read(dst, n, error);
      int64_t got = file_.Read(buffer_, kSize, error);
      if (got <= 0) return got;
      start_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t take = std::min(n, end_ - start_);
    std::memcpy(dst, buffer_ + start_, take);
    start_ += take;
    return static_cast<int64_t>(take);
  }

 private:
  static constexpr size_t kSize = 4096;
  platform::InputFile& file_;
  uint8_t buffer_[kSize];
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace

std::string PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  size_t cut = path.find_last_of("/\\");
  if (cut != std::string_view::npos) path.remove_prefix(cut + 1);
  return path.empty() ? "/" : std::string(path);
}

std::string ExtractFileNameWithOutPathAndExt(std::string_view path) {
  std::string base = PathBase(path);
  for (size_t i = base.size(); i-- > 0 && base[i] != '/';) {
    if (base[i] == '.') {
      base.resize(i);
      break;
    }
  }
  return base;
}

bool FileIsExists(const std::string& path) {
  std::error_code ec;
  (void)std::filesystem::status(FsPath(path), ec);
  return !ec;
}

ReadResult ReadFileBlockBufOffset(const std::string& fileName, int64_t offset,
                                  const std::function<bool(std::span<const uint8_t>)>& onBlock,
                                  const std::function<std::vector<uint8_t>()>& newBuffer) {
  std::string error;
  auto file = platform::InputFile::Open(fileName, error);
  if (!file) return {0, Error::New(error)};
  if (offset > 0) file->Seek(offset);
  auto reader = std::make_unique<BufferedReader>(*file);
  ReadResult result;
  for (;;) {
    std::vector<uint8_t> block = newBuffer();
    int64_t got = reader->Read(block.data(), block.size(), error);
    if (got == 0) break;
    if (got < 0) {
      result.err = Error::New(error);
      break;
    }
    if (!onBlock(std::span<const uint8_t>(block.data(), static_cast<size_t>(got)))) break;
    result.count += got;
  }
  return result;
}

}  // namespace utils
