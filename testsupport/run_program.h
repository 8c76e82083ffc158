// Runs a built program as a user would and captures what it prints.
#ifndef TESTSUPPORT_RUN_PROGRAM_H_
#define TESTSUPPORT_RUN_PROGRAM_H_

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int status = -1;  // exit status
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
};

// Runs `program` with `args` in the working folder `cwd` (the current one when empty).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd = {});

// A new, empty folder for one test, removed by the next call with the same name.
std::filesystem::path FreshDir(const std::string& name);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace testsupport

#endif  // TESTSUPPORT_RUN_PROGRAM_H_
