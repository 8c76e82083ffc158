/*
 * Checks the platform layer against the real operating system: stack capture, file access, local
 * time, process facts, hashing and random bytes, and child programs. The stack tests call small
 * helpers that are kept out of line and have exported names, then search the resulting text for
 * those names. The file tests build their own fixtures in the temporary folder, run calls on them,
 * compare results and error texts, and remove them at the end. Cases that depend on one system's
 * rules are compiled only there, and the POSIX ones prepare special files through a shell.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/folder.h"
#include "platform/internal.h"
#include "platform/test_files.h"
#include "platform/test_process.h"
#include "platform/throw_stack.h"

namespace platform {

// Outside the unnamed namespace, so that its name is exported.
__attribute__((noinline)) std::string TraceFromNamedFunction() { return StackTrace(); }
// Returns raw addresses rather than text, so a test can turn them into names after this function
// has returned.
__attribute__((noinline)) std::vector<void*> FramesFromNamedFunction() {
  return CaptureStackFrames();
}

// The callee fills the front of the buffer and its result becomes the vector's size. `max` is
// passed on unchecked while the buffer has 64 slots, so callers must keep it at 64 or below.
__attribute__((noinline)) std::vector<void*> QuickFramesInner(int skip, int max) {
  std::vector<void*> frames(64, nullptr);
  frames.resize(CaptureStackFramesQuick(frames.data(), max, skip));
  asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
  return frames;
}
__attribute__((noinline)) std::vector<void*> QuickFramesOuter(int skip, int max = 64) {
  std::vector<void*> frames = QuickFramesInner(skip, max);
  // Without work after the call, the compiler could turn it into a jump, and this function's name
  // would be missing from the frames the tests look for.
  asm volatile("" ::: "memory");
  return frames;
}
__attribute__((noinline)) void ThrowFromNamedFunction() { throw std::out_of_range("named"); }

namespace {

// Runs `raise` and hands back what it threw, or null if it returned normally. The pointer keeps
// the exception object alive after the handler ends, so its stack can be looked up later. Taking a
// plain function pointer allows named functions and lambdas without captures.
std::exception_ptr Caught(void (*raise)()) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ThrownStackTest, RecordsTheThrowerForThrowsOfThisThreadOnly) {
  std::exception_ptr thrown = Caught(ThrowFromNamedFunction);
  // Later throws on the thread do not hide an earlier one still in hand.
  for (int i = 0; i < 2; ++i) Caught([] { throw 1; });
  std::string text = StackFramesText(ThrownStackFrames(thrown));
  EXPECT_NE(text.find("ThrowFromNamedFunction"), std::string::npos) << text;
  // The recorder's own frames must not show up in the text.
  EXPECT_EQ(text.find("RecordThrow"), std::string::npos) << text;

  // Never thrown, or thrown on another thread: nothing recorded here.
  EXPECT_TRUE(ThrownStackFrames(std::make_exception_ptr(std::out_of_range("made"))).empty());
  std::exception_ptr elsewhere;
  // The exception outlives its thread through `elsewhere`, but the lookup runs on the test's
  // thread, which did not throw it. The join must come first, since it makes the assignment
  // visible here.
  std::thread([&] { elsewhere = Caught(ThrowFromNamedFunction); }).join();
  EXPECT_TRUE(ThrownStackFrames(elsewhere).empty());
  EXPECT_TRUE(ThrownStackFrames(nullptr).empty());

  // Capture is off for this one throw and on again before the lookup. The empty result therefore
  // shows that nothing was stored at the throw, and later throws in this process are recorded as
  // before.
  SetThrowCapture(false);
  std::exception_ptr unrecorded = Caught(ThrowFromNamedFunction);
  SetThrowCapture(true);
  EXPECT_TRUE(ThrownStackFrames(unrecorded).empty());
}

TEST(StackTraceTest, NamesTheCallingFunction) {
  std::string trace = TraceFromNamedFunction();
  EXPECT_NE(trace.find("TraceFromNamedFunction"), std::string::npos) << trace;
  // The opening bracket matters: the test's own class name begins with StackTrace and may well
  // appear in the trace, so the bare word would match it.
  EXPECT_EQ(trace.find("StackTrace("), std::string::npos) << trace;
}

TEST(StackTraceTest, CapturedFramesBecomeTextLater) {
  std::vector<void*> frames = FramesFromNamedFunction();
  ASSERT_FALSE(frames.empty());
  std::string text = StackFramesText(frames);
  EXPECT_NE(text.find("FramesFromNamedFunction"), std::string::npos) << text;
  EXPECT_EQ(text.find("CaptureStackFrames"), std::string::npos) << text;
  // Each frame gives exactly one line ending in a newline, so the two counts must agree.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(frames.size()));
  EXPECT_EQ(StackFramesText({}), "");
}

// The cheap walk gives the callers innermost first, without itself; `skip` drops callers, and
// only the innermost `max` are kept.
TEST(StackTraceTest, QuickFramesListTheCallersInOrder) {
  const std::string text = StackFramesText(QuickFramesOuter(0));
  const size_t inner = text.find("QuickFramesInner");
  const size_t outer = text.find("QuickFramesOuter");
  ASSERT_NE(inner, std::string::npos) << text;
  ASSERT_NE(outer, std::string::npos) << text;
  EXPECT_LT(inner, outer) << text;
  EXPECT_EQ(text.find("CaptureStackFramesQuick"), std::string::npos) << text;
  // The first newline ends the first line, so a name found before it belongs to the first frame.
  EXPECT_LT(inner, text.find('\n')) << "skip 0 starts at the caller";

  const std::string skipped = StackFramesText(QuickFramesOuter(1));
  EXPECT_EQ(skipped.find("QuickFramesInner"), std::string::npos) << skipped;
  EXPECT_NE(skipped.find("QuickFramesOuter"), std::string::npos) << skipped;
  // Skipping more callers than the stack holds gives an empty list, not an error.
  EXPECT_TRUE(StackFramesText(QuickFramesOuter(1000)).empty());

  const std::vector<void*> innermost = QuickFramesOuter(0, 1);
  ASSERT_EQ(innermost.size(), 1u);
  EXPECT_NE(StackFramesText(innermost).find("QuickFramesInner"), std::string::npos);
  EXPECT_TRUE(QuickFramesOuter(0, 0).empty());
}

TEST(InputFileTest, ReadsSeeksAndReportsErrors) {
  auto path = std::filesystem::temp_directory_path() / "platform_input_file_test.bin";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path, std::ios::binary) << "0123456789";
  std::string error;
  {
    auto file = InputFile::Open(path.string(), error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_TRUE(file->Seek(4));
    char buf[16];
    // Ten bytes less the four passed over leave six, so a buffer of 16 gets a short count without
    // an error. The next read returns 0 for the end of the file, while -1 is kept for failure.
    EXPECT_EQ(file->Read(buf, sizeof buf, error), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(file->Read(buf, sizeof buf, error), 0);
  }
  // The block above has closed the file by now; Windows can refuse to remove one that is still
  // open.
  std::filesystem::remove(path);

  EXPECT_EQ(InputFile::Open("/no/such/file", error), nullptr);
  EXPECT_EQ(error, "open /no/such/file: No such file or directory");

  // A folder: Windows refuses to open it, POSIX systems to read it.
  std::string folder = std::filesystem::temp_directory_path().string();
  error.clear();
  if (auto dir = InputFile::Open(folder, error)) {
    char buf[16];
    EXPECT_EQ(dir->Read(buf, sizeof buf, error), -1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The system's reason after it is left open because it differs between platforms.
    EXPECT_EQ(error.rfind("read " + folder + ": ", 0), 0u) << error;
  } else {
    EXPECT_EQ(error.rfind("open " + folder + ": ", 0), 0u) << error;
  }
}

#ifndef _WIN32
// Runs a shell command line for a test's set-up; its exit status.
int Shell(const std::string& command) {
  // Both output streams are discarded, so callers learn the outcome from the status alone.
  return RunProgram("sh", {"-c", command}, "", "/dev/null", "/dev/null");
}

TEST(InputFileTest, OpenRegularRefusesFifosDevicesAndFoldersWithoutWaiting) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "platform_open_regular_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(Shell("mkfifo '" + fifo + "'"), 0);
  std::string file = (dir / "plain").string();
  std::ofstream(file) << "x";
  // The literal is wrapped in a string because the elements of a braced list in a range loop must
  // share one type.
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.string()}) {
    std::string error;
    // A FIFO without a writer would block a plain open for reading here.
    EXPECT_EQ(InputFile::OpenRegular(path, error), nullptr) << path;
    EXPECT_EQ(error, "open " + path + ": not a regular file");
  }
  std::string error;
  // The counterpart to the refusals: an ordinary file opens and can still be read.
  auto plain = InputFile::OpenRegular(file, error);
  ASSERT_NE(plain, nullptr) << error;
  char c = 0;
  EXPECT_EQ(plain->Read(&c, 1, error), 1);
  EXPECT_EQ(c, 'x');
  fs::remove_all(dir);
}

TEST(InputFileTest, OwnedByUserRefusesFilesOthersCouldWrite) {
  namespace fs = std::filesystem;
  fs::path path = fs::temp_directory_path() / "platform_owned_by_user_test";
  std::ofstream(path) << "x";
  struct Case {
    fs::perms perms;
    bool owned;
  };
  // Write permission for the group or for others is enough on its own to refuse the file, while
  // read permission for others does no harm.
  const Case cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read, true},
      {fs::perms::owner_all | fs::perms::group_write, false},
      {fs::perms::owner_all | fs::perms::others_write, false},
  };
  for (const Case& c : cases) {
    fs::permissions(path, c.perms);
    std::string error, why;
    auto file = InputFile::OpenRegular(path.string(), error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->OwnedByUser(why), c.owned) << static_cast<int>(c.perms);
    if (!c.owned) {
      EXPECT_EQ(why, "writable by other users");
    }
  }
  // Owned by another user: only root can hand a file over.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  // An ordinary user cannot do this, so the command fails and the block is skipped. The mode was
  // just reset to owner access only, which leaves ownership as the sole ground for refusal.
  if (Shell("chown 12345 '" + path.string() + "'") == 0) {
    std::string error, why;
    auto file = InputFile::OpenRegular(path.string(), error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_FALSE(file->OwnedByUser(why));
    EXPECT_EQ(why, "owned by another user");
  }
  fs::remove(path);
}

TEST(AppendFileTest, FailedWriteGivesTheSystemsReason) {
  std::string error;
  // Opening succeeds here; only the write fails, so the message carries no path.
  auto full = OpenFullDevice(error);
  ASSERT_NE(full, nullptr) << error;
  EXPECT_FALSE(full->Write("x", error));
  EXPECT_EQ(error, "write: No space left on device");
}

#endif

TEST(LocalTimeTest, GivesCalendarFieldsAndZone) {
  LocalTimeParts t = LocalTime(0);
  // Instant 0 is still 31 December 1969 in zones west of Greenwich, so both years are right.
  EXPECT_TRUE(t.year == 1970 || t.year == 1969);
  EXPECT_FALSE(t.zone.empty());
}

TEST(LocalTimeTest, LocalToUnixInvertsLocalTime) {
  // This is 06:03:20 UTC on 11 January 2022. Only the round trip is compared, so the test needs no
  // particular time zone on the machine.
  LocalTimeParts t = LocalTime(1641881000);
  EXPECT_EQ(LocalToUnix(t.year, t.month, t.day, t.hour, t.minute, t.second), 1641881000);
}

#ifdef _WIN32
TEST(LocalTimeTest, WindowsZoneNamesInStandardAndDaylightTime) {
  struct Case {
    const wchar_t* name;
    bool daylight;
    const char* want;
  };
  // Initials alone would not do: "GMT Daylight Time" would give GDT and "Coordinated Universal
  // Time" CUT. The last row is already an abbreviation and must pass through unchanged.
  const Case cases[] = {
      {L"GMT Standard Time", false, "GMT"},
      {L"GMT Daylight Time", true, "BST"},
      {L"Coordinated Universal Time", false, "UTC"},
      {L"Eastern Standard Time", false, "EST"},
      {L"Eastern Daylight Time", true, "EDT"},
      {L"China Standard Time", false, "CST"},
      {L"UTC", false, "UTC"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::ZoneAbbreviation(c.name, c.daylight), c.want);
}
#endif

TEST(ProcessTest, IdCommandLineAndExecutablePath) {
  EXPECT_GT(ProcessId(), 0);
  std::vector<std::string> args = CommandLine();
  ASSERT_FALSE(args.empty());
  // Only part of the name is compared, since the path and any suffix depend on how and where the
  // program was started.
  EXPECT_NE(args[0].find("platform_test"), std::string::npos) << args[0];
  EXPECT_NE(ExecutablePath().find("platform_test"), std::string::npos) << ExecutablePath();
}

TEST(ProcessTest, EnvironmentValues) {
  bool found = false;
  EXPECT_FALSE(EnvironmentValue("PATH", found).empty());
  EXPECT_TRUE(found);
  // An unset variable gives the same text as one set to nothing, so `found` is what tells them
  // apart.
  EXPECT_EQ(EnvironmentValue("NO_SUCH_VARIABLE_OF_THIS_TEST", found), "");
  EXPECT_FALSE(found);
}

// A program is what the command interpreter would start: no folder, nothing missing, and on POSIX
// no file without execute permission for this process.
TEST(ProcessTest, ExecutableFiles) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path dir =
      fs::temp_directory_path() / ("executable_files_" + std::to_string(ProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "program") << "x";
  std::ofstream(dir / "data") << "x";
#ifndef _WIN32
  fs::permissions(dir / "program", fs::perms::owner_all);
  fs::permissions(dir / "data", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(IsExecutableFile((dir / "data").string()));
#endif
  EXPECT_TRUE(IsExecutableFile((dir / "program").string()));
  // On POSIX a folder normally carries execute permission too, so a check of permission bits alone
  // would accept it.
  EXPECT_FALSE(IsExecutableFile(dir.string()));
  EXPECT_FALSE(IsExecutableFile((dir / "missing").string()));
  fs::remove_all(dir);
}

TEST(CryptoTest, Md5HostNameAndRandomBytes) {
  // The length is passed separately and leaves out the terminating zero, which would change the
  // digest.
  auto digest = Md5("abc", 3);
  const uint8_t want[] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                          0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), want));
  std::string error;
  EXPECT_FALSE(HostName(error).empty()) << error;
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(RandomBytes(a, sizeof a, error)) << error;
  ASSERT_TRUE(RandomBytes(b, sizeof b, error)) << error;
  // Both buffers start as zeros, so a call that reported success without filling them would be
  // caught here. Two truly random draws of 16 bytes match with a chance of 1 in 2^128.
  EXPECT_FALSE(std::equal(a, a + 16, b));
}

TEST(AppendFileTest, AppendsAndCreatesWithGroupPermissions) {
  auto path = std::filesystem::temp_directory_path() / "platform_append_test.txt";
  // A file left by an earlier run would be appended to and spoil the exact comparison below.
  std::filesystem::remove(path);
  std::string error;
  for (const char* text : {"one\n", "two\n"}) {
    // Each pass opens the file anew: the first must create it, and the second must keep "one\n"
    // and write after it.
    auto file = Folder::Anywhere()->OpenAppend(path.string(), error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_TRUE(file->Write(text));
  }
  {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "one\ntwo\n");
  }
#ifndef _WIN32  // Windows files have no permission bits for others
  auto perms = std::filesystem::status(path).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);
#endif
  // A file where a folder is needed: no folder can be made there.
  const std::string beneath = (path / "x").string();
  EXPECT_EQ(Folder::Anywhere()->OpenAppend(beneath, error), nullptr);
  EXPECT_EQ(error.rfind("open " + beneath + ": ", 0), 0u) << error;
  std::filesystem::remove(path);
}

TEST(RunProgramTest, PassesArgumentsVerbatimAndReportsStatus) {
  auto dir = std::filesystem::temp_directory_path();
  std::string out = (dir / "platform_run_out.txt").string();
  std::string err = (dir / "platform_run_err.txt").string();
  // Texts a command interpreter or a careless quoting would change.
  const std::vector<std::string> args = {"it's a", "$x",     "",          "say \"hi\"", "end\\",
                                         "a\\\"b", "%PATH%", "站点 数据", "x > y | z"};
  std::string want;
  // The child is expected to print its arguments joined by bars. The empty one must survive as two
  // bars in a row, as in `$x||say "hi"`; a dropped argument would leave a single bar.
  for (size_t i = 0; i < args.size(); ++i) want += (i > 0 ? "|" : "") + args[i];
  // The child is started in another folder, so its path is made absolute first; a relative one
  // could be looked up from there.
  int status =
      RunProgram(std::filesystem::absolute(CHILD_PROGRAM).string(), args, dir.string(), out, err);
  EXPECT_EQ(status, 3);
  std::ifstream out_file(out, std::ios::binary);
  std::string printed((std::istreambuf_iterator<char>(out_file)), {});
  EXPECT_EQ(printed, want);
  std::ifstream err_file(err, std::ios::binary);
  std::string cwd((std::istreambuf_iterator<char>(err_file)), {});
  // The child writes its working folder to the error stream. Both paths are resolved first,
  // because the temporary folder may be reached through a symbolic link or end in a slash.
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(dir));
}

}  // namespace
}  // namespace platform
