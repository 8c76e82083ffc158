#include "utils/fs/file_helpers.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform.h"
#include "platform/thread_start.h"
#include "utils/core/fs_path.h"

namespace utils {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// One read of `file`: the count read, 0 at end of file, or -1 with "read PATH: REASON" and the
// system's REASON.
Result<int64_t> ReadFile(platform::InputFile& file, void* buf, size_t n) {
  std::string error, reason;
  int64_t got = file.Read(buf, n, error, &reason);
  return {got, got < 0 ? Error::WithReason(error, reason) : Error()};
}

// Opens `path` for reading; null with "open PATH: REASON" and the system's REASON.
Result<std::unique_ptr<platform::InputFile>> OpenFile(const std::string& path) {
  std::string error, reason;
  auto file = platform::InputFile::Open(path, error, &reason);
  if (!file) return {nullptr, Error::WithReason(error, reason)};
  return {std::move(file), Error()};
}

// A reader with its own 4096-byte buffer: a read into a block of at least that size while the
// buffer is empty goes straight to the file; otherwise the buffer is refilled by one file read
// when empty and as much of it as fits is copied.
class BufferedReader {
 public:
  explicit BufferedReader(platform::InputFile& file) : file_(file) {}

  // Returns the count read, 0 at end of file, or -1 with the error.
  Result<int64_t> Read(uint8_t* dst, size_t n) {
    if (n == 0) return {0, Error()};
    if (start_ == end_) {
      if (n >= kSize) return ReadFile(file_, dst, n);
      Result<int64_t> got = ReadFile(file_, buffer_, kSize);
      if (got.value <= 0) return got;
      start_ = 0;
      end_ = static_cast<size_t>(got.value);
    }
    size_t take = std::min(n, end_ - start_);
    std::memcpy(dst, buffer_ + start_, take);
    start_ += take;
    return {static_cast<int64_t>(take), Error()};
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

bool FileIsExists(const std::string& path) { return !FileStatusError(path); }

Error FileStatusError(const std::string& path) {
  std::error_code ec;
  (void)std::filesystem::status(FsPath(path), ec);
  return ec ? Error::New(ec.message()) : Error();
}

namespace {

// ReadFileBlockBufOffset's loop on an open file.
Result<int64_t> ReadBlocks(platform::InputFile& file,
                           const std::function<bool(std::span<const uint8_t>)>& onBlock,
                           const std::function<std::vector<uint8_t>()>& newBuffer) {
  auto reader = std::make_unique<BufferedReader>(file);
  Result<int64_t> result;
  for (;;) {
    std::vector<uint8_t> block = newBuffer();
    auto [got, err] = reader->Read(block.data(), block.size());
    if (got == 0) break;
    if (got < 0) {
      result.err = err;
      break;
    }
    if (!onBlock(std::span<const uint8_t>(block.data(), static_cast<size_t>(got)))) break;
    result.value += got;
  }
  return result;
}

// A regular file read ahead: the first blocks one by one into one buffer on the calling thread
// (most recordings give their station there, and a small file needs nothing more); from then on a
// reader thread fills a ring of chunks of whole blocks (chunk i in slot i % kSlots) while the
// caller cuts the earlier chunks into blocks. Fresh memory costs a page fault per page, so the
// ring is small and reused, and a slot gets its memory when first filled.
class ChunkReader {
 public:
  static constexpr size_t kLeadBlocks = 16;
  static constexpr size_t kChunkSize = 64 * 1024;
  static constexpr size_t kSlots = 4;

  ChunkReader(platform::InputFile& file, size_t blockSize)
      : file_(file),
        blockSize_(blockSize),
        chunkSize_(std::max(blockSize, kChunkSize / blockSize * blockSize)) {}
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Result<int64_t> Run(const std::function<bool(std::span<const uint8_t>)>& onBlock) {
    Result<int64_t> result;
    auto handOver = [&](const Chunk& chunk) {
      for (size_t at = 0; at < chunk.size; at += blockSize_) {
        const size_t n = std::min(blockSize_, chunk.size - at);
        if (!onBlock(std::span<const uint8_t>(chunk.data.get() + at, n))) return false;
        result.value += static_cast<int64_t>(n);
      }
      if (chunk.last) result.err = chunk.err;
      return !chunk.last;
    };
    Chunk lead;
    for (size_t i = 0; i < kLeadBlocks; ++i) {
      fill(lead, blockSize_);
      if (!handOver(lead)) return result;
    }
    try {
      thread_ = platform::StartThread([this] { readAhead(); });
    } catch (...) {
      // The system refused the thread, or its start ran out of memory: the caller reads each
      // chunk when it needs it.
      threadless_ = true;
    }
    for (size_t index = 0;; ++index) {
      Chunk& chunk = waitFor(index);
      if (chunk.failure) std::rethrow_exception(chunk.failure);
      if (!handOver(chunk)) return result;
      {
        std::lock_guard<std::mutex> lock(mu_);
        consumed_ = index + 1;
      }
      changed_.notify_all();
    }
  }

 private:
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    bool last = false;  // end of file, a read error or a failure ends the file here
    Error err;
    std::exception_ptr failure;  // raised while reading ahead; raised again on the caller's thread
    bool unread = false;         // the reader thread had no memory for it: the caller reads it
  };

  // Reads until the chunk holds `capacity` bytes or the file ends.
  void fill(Chunk& chunk, size_t capacity) {
    if (!chunk.data) chunk.data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    chunk.size = 0;
    while (chunk.size < capacity) {
      auto [got, err] = ReadFile(file_, chunk.data.get() + chunk.size, capacity - chunk.size);
      if (got <= 0) {
        chunk.last = true;
        chunk.err = err;
        return;
      }
      chunk.size += static_cast<size_t>(got);
    }
  }

  void readAhead() {
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [this] { return stopping_ || produced_ - consumed_ < kSlots; });
        if (stopping_) return;
        index = produced_;
      }
      Chunk& chunk = slots_[index % kSlots];
      try {
        // A slot without memory is left to the caller, who reads on from here on its own thread.
        if (!chunk.data) chunk.data = std::make_unique_for_overwrite<uint8_t[]>(chunkSize_);
      } catch (const std::bad_alloc&) {
        chunk.unread = true;
      }
      if (!chunk.unread) {
        try {
          fill(chunk, chunkSize_);
        } catch (...) {
          chunk.last = true;
          chunk.failure = std::current_exception();
        }
      }
      // Decided before the chunk is published: from then on it is the caller's, who clears
      // `unread` as it reads the chunk itself and reads every later one too.
      const bool ends = chunk.last || chunk.unread;
      {
        std::lock_guard<std::mutex> lock(mu_);
        produced_ = index + 1;
      }
      changed_.notify_all();
      if (ends) return;
    }
  }

  Chunk& waitFor(size_t index) {
    Chunk& chunk = slots_[index % kSlots];
    if (threadless_) {
      fill(chunk, chunkSize_);
      return chunk;
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock, [&] { return produced_ > index; });
    }
    if (chunk.unread) {
      // The reader thread had no memory for this chunk and has ended: read on here.
      chunk.unread = false;
      threadless_ = true;
      fill(chunk, chunkSize_);
    }
    return chunk;
  }

  platform::InputFile& file_;
  const size_t blockSize_;
  const size_t chunkSize_;
  std::array<Chunk, kSlots> slots_;
  std::mutex mu_;
  std::condition_variable changed_;
  size_t produced_ = 0;  // ring chunks filled
  size_t consumed_ = 0;  // ring chunks the caller has finished with
  bool stopping_ = false;
  bool threadless_ = false;
  std::thread thread_;
};

}  // namespace

Result<int64_t> ReadFileBlockBufOffset(const std::string& fileName, int64_t offset,
                                       const std::function<bool(std::span<const uint8_t>)>& onBlock,
                                       const std::function<std::vector<uint8_t>()>& newBuffer) {
  auto [file, err] = OpenFile(fileName);
  if (!file) return {0, err};
  if (offset > 0) file->Seek(offset);
  return ReadBlocks(*file, onBlock, newBuffer);
}

Result<int64_t> ReadFileBlocksAhead(const std::string& fileName, size_t blockSize,
                                    const std::function<bool(std::span<const uint8_t>)>& onBlock,
                                    const std::function<std::vector<uint8_t>()>& newBuffer) {
  auto [file, err] = OpenFile(fileName);
  if (!file) return {0, err};
  if (!file->IsRegular()) return ReadBlocks(*file, onBlock, newBuffer);
  return ChunkReader(*file, blockSize).Run(onBlock);
}

}  // namespace utils
