#include <windows.h>

#include <cwctype>

#include "platform/internal.h"
#include "platform/test_process.h"

namespace platform {

using detail::Widen;

namespace {

// One argument quoted so that the C runtime of the started program reads it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand as is.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// A file handle the started program inherits.
HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace {

// The environment block of this process with the "NAME=value" entries of `changes` added or
// replacing those of the same name (names compare without regard to case, as Windows does).
std::wstring EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  auto nameOf = [](const std::wstring& entry) {
    // Entries such as "=C:=C:\\" begin with their "=".
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  };
  for (const std::string& change : changes) {
    std::wstring wide = Widen(change);
    std::wstring name = nameOf(wide);
    std::erase_if(entries, [&](const std::wstring& e) { return nameOf(e) == name; });
    entries.push_back(wide);
  }
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  return block + L'\0';
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::string& out_path, const std::string& err_path,
               const std::vector<std::string>& env, int* end_signal) {
  if (end_signal != nullptr) *end_signal = 0;
  // Started directly, without a command interpreter: the arguments reach the program verbatim.
  std::wstring command = QuoteArgument(Widen(program));
  for (const std::string& arg : args) command += L" " + QuoteArgument(Widen(arg));
  HANDLE in = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = InheritableFile(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = InheritableFile(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  int status = -1;
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring folder = Widen(cwd);
    std::wstring environment = env.empty() ? std::wstring() : EnvironmentWith(env);
    if (CreateProcessW(Widen(program).c_str(), command.data(), nullptr, nullptr, TRUE,
                       env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                       env.empty() ? nullptr : environment.data(),
                       folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      DWORD code = 0;
      // An exception code (0xC0000000 and above) means the program did not exit normally.
      if (GetExitCodeProcess(process.hProcess, &code) && code < 0xC0000000u) {
        status = static_cast<int>(code);
      } else if (end_signal != nullptr) {
        *end_signal = static_cast<int>(code);
      }
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return status;
}

int RunForked(const std::function<void()>& /*body*/, int* end_signal) {
  if (end_signal != nullptr) *end_signal = 0;
  return -1;
}

}  // namespace platform
