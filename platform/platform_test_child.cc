// Started by the RunProgram test: prints its arguments joined by "|" on standard output and its
// working folder on standard error, both as UTF-8, and exits with status 3.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

int main() {
  platform::SetUpConsole();
  std::vector<std::string> args = platform::CommandLine();
  std::string joined;
  for (size_t i = 1; i < args.size(); ++i) joined += (i > 1 ? "|" : "") + args[i];
  std::fputs(joined.c_str(), stdout);
  std::u8string cwd = std::filesystem::current_path().u8string();
  std::fwrite(cwd.data(), 1, cwd.size(), stderr);
  return 3;
}
