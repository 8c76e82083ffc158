// Runs a built program as a user would and captures what it prints.
#ifndef TESTSUPPORT_RUN_PROGRAM_H_
#define TESTSUPPORT_RUN_PROGRAM_H_

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The file-name suffix of programs on this platform.
#ifdef _WIN32
inline constexpr char kProgramSuffix[] = ".exe";
#else
inline constexpr char kProgramSuffix[] = "";
#endif

struct ProgramResult {
  int status = -1;     // exit status; -1 when the program did not exit normally
  int end_signal = 0;  // then the signal that ended it (POSIX) or its exception code (Windows)
  std::string out;     // standard output, byte for byte
  std::string err;     // standard error
};

// Runs `program` with `args` in the working folder `cwd` (the current one when empty), with the
// "NAME=value" entries of `env` added to its environment.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd = {},
                         const std::vector<std::string>& env = {});

// A new, empty folder of this process for one test, removed by the next call with the same name.
std::filesystem::path FreshDir(const std::string& name);

// Makes a fresh folder named after the running test the working folder; restores the previous
// working folder and removes the new one when it goes out of scope.
class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace testsupport

#endif  // TESTSUPPORT_RUN_PROGRAM_H_
