#include "utils/fs/file_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/thread_start.h"
#include "testsupport/allocation_seam.h"
#include "testsupport/run_program.h"

namespace utils {
namespace {

TEST(PathBaseTest, BothSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"\\\\", "/"},
      {"a", "a"},
      {"C:/a/b/", "b"},
      {"C:\\a\\b\\", "b"},
      {"x/y\\z.rtcm3", "z.rtcm3"},
      {"x\\y/z", "z"},
      {"/usr/lib", "lib"},
      {"a.b.c", "a.b.c"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(PathBase(in), want) << in;
}

TEST(ExtractFileNameWithOutPathAndExtTest, DropsFolderAndLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\data\\base.rtcm3", "base"},
      {"a.b.c", "a.b"},
      {"name.", "name"},
      {".hidden", ""},
      {"", ""},
      {"C:/a/b/", "b"},
      {"dir.x/file", "file"},
      {"/", "/"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ExtractFileNameWithOutPathAndExt(in), want) << in;
}

TEST(FileIsExistsTest, FilesAndFoldersExist) {
  auto dir = std::filesystem::temp_directory_path();
  EXPECT_TRUE(FileIsExists(dir.string()));
  EXPECT_FALSE(FileIsExists((dir / "no_such_file_here").string()));
  EXPECT_FALSE(FileIsExists(""));
  EXPECT_FALSE(FileStatusError(dir.string()));
  EXPECT_EQ(FileStatusError((dir / "no_such_file_here").string()).Text(),
            "No such file or directory");
}

class ReadFileBlockBufOffsetTest : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream out(path_, std::ios::binary);
    for (int i = 0; i < 10000; ++i) out.put(static_cast<char>(i % 251));
  }
  testsupport::ScopedWorkDir work_;
  std::string path_ = "read_block_test.bin";
};

TEST_F(ReadFileBlockBufOffsetTest, BlocksCountsAndStop) {
  std::vector<size_t> sizes;
  std::vector<uint8_t> all;
  auto collect = [&](std::span<const uint8_t> block) {
    sizes.push_back(block.size());
    all.insert(all.end(), block.begin(), block.end());
    return true;
  };
  auto block4096 = [] { return std::vector<uint8_t>(4096); };
  Result<int64_t> r = ReadFileBlockBufOffset(path_, 0, collect, block4096);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, 10000);
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i % 251);

  // The block that stops the reading is not counted.
  int calls = 0;
  r = ReadFileBlockBufOffset(
      path_, 0, [&](std::span<const uint8_t>) { return ++calls < 2; }, block4096);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r.value, 4096);

  // An offset; small blocks are served from the reader's own buffer.
  sizes.clear();
  all.clear();
  r = ReadFileBlockBufOffset(path_, 9000, collect, [] { return std::vector<uint8_t>(300); });
  EXPECT_EQ(r.value, 1000);
  EXPECT_EQ(sizes, (std::vector<size_t>{300, 300, 300, 100}));
  EXPECT_EQ(all[0], 9000 % 251);
}

TEST_F(ReadFileBlockBufOffsetTest, OpenAndReadErrors) {
  auto never = [](std::span<const uint8_t>) {
    ADD_FAILURE() << "no block expected";
    return true;
  };
  auto block = [] { return std::vector<uint8_t>(4096); };
  Result<int64_t> missing = ReadFileBlockBufOffset(path_ + ".missing", 0, never, block);
  EXPECT_EQ(missing.value, 0);
  EXPECT_NE(missing.err.Text().find("open "), std::string::npos);
  EXPECT_EQ(missing.err.Reason(), "No such file or directory");
  // A folder: Windows refuses to open it, POSIX systems to read it.
  const std::string folder = std::filesystem::temp_directory_path().string();
  Result<int64_t> dir = ReadFileBlockBufOffset(folder, 0, never, block);
  EXPECT_EQ(dir.value, 0);
  EXPECT_TRUE(dir.err.Text().starts_with("read " + folder + ": ") ||
              dir.err.Text().starts_with("open " + folder + ": "))
      << dir.err.Text();
  EXPECT_TRUE(dir.err.Text().ends_with(": " + dir.err.Reason())) << dir.err.Reason();
}

#ifdef __linux__
// A read that fails part-way ends the reading with its error, after the blocks before it: the
// process's memory read from two pages below the top of its stack, past which nothing is mapped.
TEST(ReadFileBlockBufOffsetErrorTest, AReadErrorPartWayEndsTheReadingWithItsReason) {
  std::ifstream maps("/proc/self/maps");
  uint64_t stackEnd = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with("[stack]"))
      stackEnd = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
  }
  ASSERT_NE(stackEnd, 0u);
  std::vector<size_t> sizes;
  Result<int64_t> r = ReadFileBlockBufOffset(
      "/proc/self/mem", static_cast<int64_t>(stackEnd - 8192),
      [&](std::span<const uint8_t> b) {
        sizes.push_back(b.size());
        return true;
      },
      [] { return std::vector<uint8_t>(4096); });
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096}));
  EXPECT_EQ(r.value, 8192);
  EXPECT_EQ(r.err.Text(), "read /proc/self/mem: Input/output error");
  EXPECT_EQ(r.err.Reason(), "Input/output error");
}
#endif

// Reading ahead hands the same blocks, counts and stops as the plain reader, on a file of many
// read-ahead chunks with a short last block: with its reader thread, without one, and with one
// that gets no memory for its chunks (the caller reads on).
TEST(ReadFileBlocksAheadTest, SameBlocksCountsAndStopsAsThePlainReader) {
  testsupport::ScopedWorkDir work;
  const std::string path = "ahead.bin";
  constexpr size_t kSize = 5 * 256 * 1024 + 1808;
  {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < kSize; ++i) out.put(static_cast<char>(i * 7 % 253));
  }
  auto block4096 = [] { return std::vector<uint8_t>(4096); };
  struct Run {
    std::vector<std::vector<uint8_t>> blocks;
    Result<int64_t> result;
  };
  // Reads until block `stopAt` (which returns false), or to the end for -1.
  auto read = [&](auto reader, int stopAt) {
    Run run;
    run.result = reader(path, [&](std::span<const uint8_t> block) {
      run.blocks.emplace_back(block.begin(), block.end());
      return static_cast<int>(run.blocks.size()) - 1 != stopAt;
    });
    return run;
  };
  auto plain = [&](const std::string& p, const auto& onBlock) {
    return ReadFileBlockBufOffset(p, 0, onBlock, block4096);
  };
  auto ahead = [&](const std::string& p, const auto& onBlock) {
    return ReadFileBlocksAhead(p, 4096, onBlock, block4096);
  };
  struct Reset {
    ~Reset() {
      platform::SetThreadStartHook(nullptr);
      testsupport::FailLargeAllocationsElsewhere(0);
    }
  } reset;
  enum Mode { kThread, kThreadless, kStartWithoutMemory, kReaderWithoutMemory };
  for (Mode mode : {kThread, kThreadless, kStartWithoutMemory, kReaderWithoutMemory}) {
    const platform::ThreadStartHook hooks[] = {nullptr, +[] { return false; },
                                               +[]() -> bool { throw std::bad_alloc(); }, nullptr};
    platform::SetThreadStartHook(hooks[mode]);
    // Reading ahead, the reader thread gets no memory for its chunks.
    testsupport::FailLargeAllocationsElsewhere(mode == kReaderWithoutMemory ? 64 * 1024 : 0);
    // The first block, the last read on the calling thread, the first read ahead, one after the
    // ring of chunks wrapped, the last, none.
    for (int stopAt : {0, 15, 16, 100, 320, -1}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", stop at " << stopAt);
      Run expected = read(plain, stopAt);
      Run got = read(ahead, stopAt);
      ASSERT_EQ(got.blocks.size(), expected.blocks.size());
      for (size_t i = 0; i < got.blocks.size(); ++i)
        ASSERT_EQ(got.blocks[i], expected.blocks[i]) << i;
      EXPECT_EQ(got.result.value, expected.result.value);
      EXPECT_FALSE(got.result.err);
    }
    EXPECT_EQ(read(plain, -1).result.value, static_cast<int64_t>(kSize));
  }
}

// A failure raised by the block callback reaches the caller while the reader thread waits on a
// full ring; the reader is stopped and joined.
TEST(ReadFileBlocksAheadTest, CallbackFailureStopsTheReader) {
  testsupport::ScopedWorkDir work;
  const std::string path = "ahead.bin";
  std::ofstream(path, std::ios::binary) << std::string(3 * 1024 * 1024, 'x');
  int blocks = 0;
  EXPECT_THROW(ReadFileBlocksAhead(
                   path, 4096,
                   [&](std::span<const uint8_t>) -> bool {
                     if (++blocks == 100) throw std::runtime_error("stop");
                     return true;
                   },
                   [] { return std::vector<uint8_t>(4096); }),
               std::runtime_error);
  EXPECT_EQ(blocks, 100);
}

// What is not a regular file is read as the plain reader reads it: a folder gives its error.
TEST(ReadFileBlocksAheadTest, OpenErrorsAndFoldersAsThePlainReader) {
  auto never = [](std::span<const uint8_t>) {
    ADD_FAILURE() << "no block expected";
    return true;
  };
  auto block = [] { return std::vector<uint8_t>(4096); };
  for (const std::string& path :
       {std::string("no such file"), std::filesystem::temp_directory_path().string()}) {
    Result<int64_t> expected = ReadFileBlockBufOffset(path, 0, never, block);
    Result<int64_t> got = ReadFileBlocksAhead(path, 4096, never, block);
    EXPECT_EQ(got.value, 0);
    EXPECT_EQ(got.err.Text(), expected.err.Text());
    EXPECT_EQ(got.err.Reason(), expected.err.Reason());
    EXPECT_FALSE(got.err.Reason().empty());
  }
}

}  // namespace
}  // namespace utils
