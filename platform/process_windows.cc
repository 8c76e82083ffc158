// Windows process: its id, command line, program file, environment, host and console.
#include <windows.h>
// The shell API needs windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

using detail::Narrow;
using detail::SystemMessage;
using detail::Widen;

}  // namespace

std::string detail::ModuleFile(void* module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), path.data(),
                                 static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) return Narrow(std::wstring_view(path.data(), n));
    path.resize(path.size() * 2);
  }
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

// The system's UTF-16 command line carries every character; main's arguments may not.
void KeepCommandLine(int, char**) {}

std::vector<std::string> CommandLine() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

char PathSeparator() { return '\\'; }

std::string ExecutablePath() { return detail::ModuleFile(nullptr); }

std::string EnvironmentValue(const std::string& name, bool& found) {
  const std::wstring wide_name = Widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      found = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
      return "";
    }
    if (n < value.size()) {
      found = true;
      return Narrow(std::wstring_view(value.data(), n));
    }
    value.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

bool IsExecutableFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string HostName(std::string& error) {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || !GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    error = "GetComputerNameEx: " + SystemMessage(GetLastError());
    return "";
  }
  name.resize(size);
  return Narrow(name);
}

void SetUpConsole() {
  // Fails harmlessly when the output is not a console.
  SetConsoleOutputCP(CP_UTF8);
  // Texts are written byte for byte: "\n" stays one byte, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace platform
