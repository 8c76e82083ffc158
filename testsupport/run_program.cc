/*
 * Gives tests their own folders and runs programs with output sent to temporary files, which are
 * read back and deleted. ScopedWorkDir builds on FreshDir and changes the working folder of the
 * whole process, so two of them must not overlap on different threads.
 */
#include "testsupport/run_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"
#include "platform/test_process.h"

namespace testsupport {

std::filesystem::path FreshDir(const std::string& name) {
  // The process id keeps test programs that run at the same time out of each other's folders.
  auto dir = std::filesystem::temp_directory_path() /
             ("gst_test_" + name + "_" + std::to_string(platform::ProcessId()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

ScopedWorkDir::ScopedWorkDir() : previous_(std::filesystem::current_path()) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  dir_ = FreshDir(test != nullptr ? std::string(test->test_suite_name()) + "_" + test->name()
                                  : std::string("work"));
  std::filesystem::current_path(dir_);
}

ScopedWorkDir::~ScopedWorkDir() {
  // Leave the folder before deleting it, since Windows refuses to remove a current directory.
  std::filesystem::current_path(previous_);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An empty or unopened file inserts nothing, which leaves the result an empty string.
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const std::vector<std::string>& env) {
  static std::atomic<unsigned> runs{0};
  // The counter separates runs within this process, also across threads; the random part separates
  // processes.
  std::string stem =
      "gst_run_" + std::to_string(std::random_device()()) + "_" + std::to_string(runs++);
  auto out = std::filesystem::temp_directory_path() / (stem + ".out");
  auto err = std::filesystem::temp_directory_path() / (stem + ".err");
  ProgramResult result;
  result.status = platform::RunProgram(program, args, cwd.string(), out.string(), err.string(), env,
                                       &result.end_signal);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

}  // namespace testsupport
