/*
 * Checks the lexical path helpers against tables of inputs and wanted results, and the folder
 * helpers against the real file system. Tests that create files do so through At, below a scoped
 * work folder. An Error converts to true when it holds a failure, so EXPECT_FALSE on one means
 * success.
 */
#include "utils/fs/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "testsupport/run_program.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

// For a/../../b/c the file name goes first, then the first ".." cancels a, and the second stays
// because nothing is left before it: ../b.
TEST(ExtractFilePathTest, FolderPartCleanedWithSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\logs\\app.log", "C:/logs"},
      {"app.log", "."},
      {"a/b/../c.txt", "a"},
      {"", "."},
      {"/x", "/"},
      {"a//b/./c", "a/b"},
      {"../../x/y", "../../x"},
      {"/../a/b", "/a"},
      {"a/../../b/c", "../b"},
      {"logs/", "logs"},
      {"./f", "."},
      {"\\\\srv\\share\\f", "/srv/share"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ExtractFilePath(in), want) << in;
}

// Only "/" ends the backward scan, so in C:\a.d\file the dot of the folder name is found at index
// 4 and the result is C:\a.
TEST(DeleteFileNameExtTest, StopsOnlyAtSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.gz", "archive.tar"},
      {"name.", "name"},
      {"noext", "noext"},
      {"C:\\a.d\\file", "C:\\a"},
      {"dir.d/file", "dir.d/file"},
      {"logs/app.log", "logs/app"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(DeleteFileNameExt(in), want) << in;
}

TEST(ProgramFolderTest, IsTheAbsoluteFolderOfThisTestProgram) {
  Result<std::string> dir = GetCurrentDirectory();
  ASSERT_FALSE(dir.err) << dir.err.Text();
  EXPECT_TRUE(fs::path(dir.value).is_absolute()) << dir.value;
  EXPECT_TRUE(fs::exists(fs::path(dir.value) /
                         (std::string("utils_fs_test") + testsupport::kProgramSuffix)))
      << dir.value;
  EXPECT_EQ(GetExecuteFileDirectory().value, dir.value);
  EXPECT_EQ(ProgramDir(), dir.value);
  // Cleaning strips a trailing separator except from the root itself, whose text is one character
  // long.
  EXPECT_EQ(dir.value.back() == platform::PathSeparator(), dir.value.size() == 1);
}

class FolderTest : public testing::Test {
 protected:
  std::string At(const std::string& rel) const { return (work_.path() / rel).string(); }
  testsupport::ScopedWorkDir work_;
};

TEST_F(FolderTest, PathExistsAndForceCreate) {
  EXPECT_TRUE(PathExists(work_.path().string()).value);
  Result<bool> missing = PathExists(At("missing"));
  EXPECT_FALSE(missing.value);
  EXPECT_FALSE(missing.err);

  EXPECT_TRUE(ForceCreatePath(At("a/b/c")));
  EXPECT_TRUE(fs::is_directory(At("a/b/c")));
  EXPECT_TRUE(ForceCreatePath(At("a/b/c")));  // exists already

  std::ofstream(At("file")) << "x";
  EXPECT_FALSE(ForceCreatePath(At("file/sub")));
  Result<bool> under_file = PathExists(At("file/sub"));
  EXPECT_FALSE(under_file.value);
#ifdef _WIN32
  EXPECT_FALSE(under_file.err);  // Windows reports a path below a file as not found
#else
  EXPECT_TRUE(under_file.err);  // not a folder: an error, not "missing"
#endif
}

TEST_F(FolderTest, ForceCreateFilePathMakesTheParents) {
  EXPECT_FALSE(ForceCreateFilePath(At("logs/sub/app.log")));
  EXPECT_TRUE(fs::is_directory(At("logs/sub")));
  EXPECT_FALSE(ForceCreateFilePath(At("logs/sub/app.log")));
  std::ofstream(At("plain")) << "x";
  // The parent "plain" is a file, so PathExists gives false and the attempt to create plain/x
  // fails, which comes back as the error.
  EXPECT_TRUE(ForceCreateFilePath(At("plain/x/app.log")));
}

}  // namespace
}  // namespace utils
