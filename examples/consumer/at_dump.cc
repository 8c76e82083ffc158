// A failure thrown inside the C++ runtime (vector::at) is dumped with the function that called it:
//   at_dump
// Writes the dump into log/ of the working folder (announced on standard output), then prints the
// dump's first line and whether its stack names RaiseFromAt; the status is 0 when it does.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "utils/log/crash.h"

__attribute__((noinline)) void RaiseFromAt() {
  std::vector<int> v(3);
  v.at(v.size() + 4) = 1;
}

int main() {
  utils::InstallCrashHandlers();
  utils::RunProtected(RaiseFromAt);
  for (const auto& entry : std::filesystem::directory_iterator("log")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string dump{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const bool named = dump.find(" in RaiseFromAt()+0x") != std::string::npos;
    std::cout << dump.substr(0, dump.find('\r')) << "\n"
              << (named ? "names RaiseFromAt" : "does not name RaiseFromAt") << "\n";
    return named ? 0 : 1;
  }
  return 1;
}
