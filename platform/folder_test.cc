/*
 * Exercises confined folders and dump files on a real directory tree, once with openat2 allowed
 * and once with the walk element by element forced. The fixture builds a fresh `work` folder,
 * makes it the working folder and places a victim's file in `outside` next to it. Links, climbing
 * names and a racing thread then try to lead writes there, and comparing the listing of `outside`
 * with its first state shows an added, renamed or changed file. Working folder and walk flag
 * belong to the whole process, so these tests cannot overlap within one process, and TearDown
 * restores both.
 */
#include "platform/folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_test_hooks.h"
#include "platform/platform.h"
#include "platform/test_process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison and not as an error.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names and contents of the files in `dir`, links shown as "-> TARGET".
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    entries.push_back(entry.path().filename().string() + ": " +
                      (entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                                          : Read(entry.path())));
  }
  // The iterator gives entries in no fixed order; sorting makes the lists comparable.
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool MakeFifo(const fs::path& path) {
  return RunProgram("mkfifo", {path.string()}, "", "/dev/null", "/dev/null") == 0;
}

// A working folder `work` (the process's working folder during the test) beside a folder
// `outside` that holds a victim's file; both modes of name resolution are tried.
class FolderTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Set before the test opens its folder and, being global, switched off again in TearDown.
    FolderTestHooks::ForceElementWalk(GetParam());
    // The process id keeps parallel runs apart. The name of a parameterized test contains a slash,
    // so each variant gets a folder of its own one level further down, which create_directories
    // makes along with the rest.
    root_ = fs::temp_directory_path() /
            ("folder_test_" + std::to_string(ProcessId()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that broke off earlier may have left a tree under the same process id.
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "a.log") << "victim";
    previous_ = fs::current_path();
    fs::current_path(root_ / "work");
  }
  void TearDown() override {
    FolderTestHooks::ForceElementWalk(false);
    // Leaves the tree before deleting it, since relative names do not work from a working folder
    // that is gone.
    fs::current_path(previous_);
    fs::remove_all(root_);
  }
  // What Listing gives for `outside` as SetUp left it.
  std::vector<std::string> Untouched() const { return {"a.log: victim"}; }
  fs::path root_;
  fs::path previous_;
};

// The parameter is the value passed to ForceElementWalk. "Openat2" only permits that call: on a
// kernel without it the code falls back by itself and the same expectations hold.
std::string Name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ElementWalk" : "Openat2";
}

TEST_P(FolderTest, ConfinedNamesStayBeneathTheFolderAndPassNoLink) {
  std::string error;
  std::shared_ptr<Folder> folder = Folder::OpenConfined(".", error);
  ASSERT_TRUE(folder) << error;
  // Folders are made on the way; the file is appended to.
  for (const char* text : {"one\n", "two\n"}) {
    // The first round has to create logs and day, the second finds them. The two lines together
    // show that the second open neither truncated the file nor started at its beginning.
    std::unique_ptr<AppendFile> file = folder->OpenAppend("logs/day/a.log", error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->Write(text));
  }
  EXPECT_EQ(Read("logs/day/a.log"), "one\ntwo\n");

  fs::create_directory_symlink(root_ / "outside", "linked");
  fs::create_symlink(root_ / "outside" / "a.log", "link.log");
  fs::create_hard_link(root_ / "outside" / "a.log", "hard.log");
  ASSERT_TRUE(MakeFifo("fifo.log"));
  struct Case {
    const char* name;
    const char* reason;
  };
  // "linked/new/b.log" checks that no folder is created behind a link before the refusal, and
  // "logs/../../outside/a.log" climbs out only after going down into a folder that exists.
  const Case refused[] = {
      {"linked/a.log", "a symbolic link; refused"},
      {"linked/new/b.log", "a symbolic link; refused"},
      {"link.log", "a symbolic link; refused"},
      {"hard.log", "a file with other links (names) too; refused"},
      {"fifo.log", "not a regular file"},
      {"../outside/a.log", "outside the folder; refused"},
      {"logs/../../outside/a.log", "outside the folder; refused"},
  };
  for (const Case& c : refused) {
    // Text left from the round before must not be able to satisfy the comparison.
    error.clear();
    EXPECT_FALSE(folder->OpenAppend(c.name, error)) << c.name;
    EXPECT_EQ(error, std::string("open ") + c.name + ": " + c.reason);
  }
  const std::string absolute = (root_ / "outside" / "a.log").string();
  EXPECT_FALSE(folder->OpenAppend(absolute, error));
  EXPECT_EQ(error, "open " + absolute + ": outside the folder; refused");

  bool missing = false;
  EXPECT_FALSE(folder->Rename("linked/a.log", "linked/a.log.1", missing, error));
  // A refusal must not look like a missing file, which a caller may take as harmless; the rename
  // of logs/none.log below is the opposite case.
  EXPECT_FALSE(missing);
  EXPECT_FALSE(folder->Lock("linked/a.log", error));
  EXPECT_FALSE(folder->Exists("linked/a.log"));
  EXPECT_TRUE(folder->Exists("link.log"));  // the link itself
  EXPECT_FALSE(folder->Rename("logs/none.log", "logs/none.log.1", missing, error));
  EXPECT_TRUE(missing);
  EXPECT_EQ(error, "rename logs/none.log logs/none.log.1: No such file or directory");
  // Has to come before the next step, which writes into `outside` on purpose.
  EXPECT_EQ(Listing(root_ / "outside"), Untouched());

  // Names that the installation chose follow links.
  std::unique_ptr<AppendFile> chosen =
      Folder::Anywhere()->OpenAppend((root_ / "work" / "linked" / "b.log").string(), error);
  ASSERT_TRUE(chosen) << error;
  EXPECT_TRUE(fs::exists(root_ / "outside" / "b.log"));
}

TEST_P(FolderTest, StillNamesTellsAFileRenamedAway) {
  std::string error;
  std::shared_ptr<Folder> folder = Folder::OpenConfined(".", error);
  ASSERT_TRUE(folder) << error;
  std::unique_ptr<AppendFile> file = folder->OpenAppend("logs/a.log", error);
  ASSERT_TRUE(file) << error;
  EXPECT_TRUE(folder->StillNames("logs/a.log", *file));
  bool missing = false;
  ASSERT_TRUE(folder->Rename("logs/a.log", "logs/a.log.1", missing, error)) << error;
  // The open file follows its inode, not its name: after the rename it answers to a.log.1 only.
  EXPECT_FALSE(folder->StillNames("logs/a.log", *file));
  EXPECT_TRUE(folder->StillNames("logs/a.log.1", *file));
  std::unique_ptr<AppendFile> fresh = folder->OpenAppend("logs/a.log", error);
  ASSERT_TRUE(fresh) << error;
  // The old file still exists as a.log.1, so its inode cannot be reused and the new a.log is sure
  // to differ.
  EXPECT_FALSE(folder->StillNames("logs/a.log", *file));
}

// Another thread keeps pointing `logs` now at a folder inside, now at the outside folder, while
// files beneath it are opened, written, locked and rotated: nothing may appear outside, and the
// victim's file is neither written nor renamed.
TEST_P(FolderTest, ALinkFlippedByAnotherThreadNeverLeadsOutside) {
  constexpr int kRounds = 500;
  std::string error;
  std::shared_ptr<Folder> folder = Folder::OpenConfined(".", error);
  ASSERT_TRUE(folder) << error;
  fs::create_directories("inside");
  fs::create_directory_symlink("inside", "logs");
  std::atomic<bool> done{false};
  std::atomic<int64_t> flips{0};
  std::thread flipper([&] {
    // A link's relative target counts from the folder that holds the link, so "inside" means
    // work/inside. Even rounds point there, odd ones outside.
    const fs::path targets[] = {"inside", root_ / "outside"};
    for (int64_t i = 0; !done.load(); ++i) {
      // Errors are dropped, as one failed flip does no harm.
      std::error_code ec;
      fs::remove("next", ec);
      fs::create_directory_symlink(targets[i % 2], "next", ec);
      // Renaming a finished link over the old one leaves no moment in which `logs` is absent or a
      // real folder; the count of refusals below relies on that.
      fs::rename("next", "logs", ec);  // replaces the link at once
      flips.fetch_add(1);
    }
  });
  // The rounds go on until the flipper has flipped during them, however late it is first run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto more = [&](int round) {
    // Runs at least 500 rounds. It goes on past them only while no flip has been counted, and for
    // that at most until the deadline.
    return round < kRounds || (flips.load() == 0 && std::chrono::steady_clock::now() < deadline);
  };
  int refused = 0;
  int rounds = 0;
  for (; more(rounds); ++rounds) {
    // A refused lock is null and does not end the round, so opening and renaming are tried against
    // the flipping link as well.
    std::unique_ptr<FileLock> lock = folder->Lock("logs/a.log", error);
    std::unique_ptr<AppendFile> file = folder->OpenAppend("logs/a.log", error);
    refused += file ? 0 : 1;
    if (file) file->Write("attacker\n");
    bool missing = false;
    folder->Rename("logs/a.log", "logs/a.log.1", missing, error);
  }
  // Must precede join, or the flipper would never end.
  done.store(true);
  flipper.join();
  EXPECT_EQ(refused, rounds);  // `logs` is a link in every round
  // Without a flip the race was not tested and the other results would mean little.
  EXPECT_GT(flips.load(), 0);
  EXPECT_EQ(Listing(root_ / "outside"), Untouched());
  // Links to a folder inside are refused too, so nothing may have arrived there either.
  EXPECT_TRUE(fs::is_empty("inside"));
}

TEST_P(FolderTest, DumpFilesAreMadeNewInAFolderOfTheUser) {
  const std::string kName = "tool-42-1-20220111-dump.log";
  struct Case {
    const char* label;
    std::function<void()> make;  // lays out the working folder
    std::string made;            // the name made; empty: refused
  };
  const fs::path victim = root_ / "outside" / "a.log";
  const Case cases[] = {
      {"no folder yet", [] {}, kName},
      {"the name taken by a link",
       [&] {
         fs::create_directory("log");
         fs::create_symlink(victim, fs::path("log") / kName);
       },
       "tool-42-1-20220111-dump-2.log"},
      {"the name taken by a FIFO",
       [&] {
         fs::create_directory("log");
         // A failed assertion ends only this lambda; the case itself would still go on.
         ASSERT_TRUE(MakeFifo(fs::path("log") / kName));
       },
       "tool-42-1-20220111-dump-2.log"},
      {"two names taken",
       [&] {
         fs::create_directory("log");
         std::ofstream(fs::path("log") / kName) << "earlier";
         fs::create_symlink(victim, "log/tool-42-1-20220111-dump-2.log");
       },
       "tool-42-1-20220111-dump-3.log"},
      {"log is a link", [&] { fs::create_directory_symlink(root_ / "outside", "log"); }, ""},
      {"log is a file", [] { std::ofstream("log") << "a file"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes a link itself and not its target, so the case with a linked log leaves `outside`
    // whole.
    fs::remove_all("log");
    c.make();
    // Goes in as the wanted name and comes back as the one made, hence a fresh copy for each case.
    std::string name = kName;
    std::string error;
    std::unique_ptr<AppendFile> file = CreateDumpFile("log", name, error);
    if (c.made.empty()) {
      EXPECT_FALSE(file);
      // The folder is refused before a numbered name is tried, so the message holds the name as
      // given.
      EXPECT_EQ(error, "open log/" + kName + ": not a folder (a link or a file); refused");
    } else {
      ASSERT_TRUE(file) << error;
      EXPECT_EQ(name, c.made);
      EXPECT_TRUE(file->Write("dump"));
      EXPECT_EQ(Read(fs::path("log") / name), "dump");
    }
    EXPECT_EQ(Listing(root_ / "outside"), Untouched());
  }
}

TEST_P(FolderTest, ADumpFolderOfAnotherUserIsRefused) {
  fs::create_directory("log");
  // Giving a folder away succeeds only with root's rights. The test then runs as root, and the
  // folder's owner is neither root nor the effective user.
  if (RunProgram("chown", {"12345", "log"}, "", "/dev/null", "/dev/null") != 0) {
    GTEST_SKIP() << "only root can give a folder to another user";
  }
  std::string name = "tool-42-1-20220111-dump.log";
  std::string error;
  EXPECT_FALSE(CreateDumpFile("log", name, error));
  EXPECT_EQ(error, "open log/" + name + ": the folder belongs to another user; refused");
  EXPECT_TRUE(fs::is_empty("log"));
}

// Bool() yields false and true, so each test runs in both modes.
INSTANTIATE_TEST_SUITE_P(Resolution, FolderTest, testing::Bool(), Name);

}  // namespace
}  // namespace platform
