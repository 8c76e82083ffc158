// Windows: text crosses the API as UTF-16 and is UTF-8 everywhere else in the code base.
#include <windows.h>
// DbgHelp and the shell API need windows.h first.
#include <cxxabi.h>
#include <dbghelp.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <mutex>

#include "platform/fault_dump.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/throw_stack.h"

namespace platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*));

namespace {
PSRWLOCK Srw(void*& cell) { return reinterpret_cast<PSRWLOCK>(&cell); }
}  // namespace

void SharedMutex::lock() { AcquireSRWLockExclusive(Srw(srw_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(srw_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(Srw(srw_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(Srw(srw_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(Srw(srw_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(Srw(srw_)); }

std::wstring detail::Widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

namespace {

using detail::Widen;

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

// The system's text for a Win32 error code, without its line end.
std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n > 0 && buf != nullptr ? std::wstring(buf, n) : std::wstring();
  LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : Narrow(text);
}

// The file of a loaded module (null: the program); empty when unknown.
std::string ModuleFile(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) return Narrow(std::wstring_view(path.data(), n));
    path.resize(path.size() * 2);
  }
}

// DbgHelp is single-threaded: every call into it holds this lock.
std::mutex& SymbolMutex() {
  static std::mutex mu;
  return mu;
}

// Loads the symbols of the process once; false when DbgHelp cannot.
bool SymbolsReady() {
  static const bool ready = [] {
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

// "function+0x1f" for `address`, the name demangled; empty without symbols.
std::string SymbolAt(void* address) {
  std::lock_guard<std::mutex> lock(SymbolMutex());
  if (!SymbolsReady()) return "";
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 1024];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 1024;
  DWORD64 offset = 0;
  if (!SymFromAddr(GetCurrentProcess(), reinterpret_cast<DWORD64>(address), &offset, symbol)) {
    return "";
  }
  std::string name(symbol->Name, symbol->NameLen);
  int status = 0;
  char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status == 0 && plain != nullptr) name = plain;
  std::free(plain);
  char hex[32];
  std::snprintf(hex, sizeof hex, "+0x%llx", static_cast<unsigned long long>(offset));
  return name + hex;
}

// Return addresses above the frame that returns into `caller`. RtlCaptureStackBackTrace gives raw
// addresses from the unwind tables without resolving names, which is already the cheap form here.
std::vector<void*> FramesAbove(const void* caller, int skip) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int count = detail::CaptureFramesRaw(frames, kMaxFrames);
  return detail::FramesFromCaller(frames, count, caller, skip);
}

}  // namespace

std::vector<void*> CaptureStackFrames(int skip) {
  return FramesAbove(__builtin_extract_return_addr(__builtin_return_address(0)), skip);
}

std::vector<void*> CaptureStackFramesQuick(int skip) {
  return FramesAbove(__builtin_extract_return_addr(__builtin_return_address(0)), skip);
}

int detail::CaptureFramesRaw(void** frames, int max) {
  int count = RtlCaptureStackBackTrace(0, static_cast<DWORD>(max), frames, nullptr);
  // Some systems report frames past the thread's start: the walk ends at the first empty one.
  return static_cast<int>(std::find(frames, frames + count, nullptr) - frames);
}

std::string StackFramesText(const std::vector<void*>& frames) {
  std::string text;
  for (size_t i = 0; i < frames.size(); ++i) {
    // A return address: the call lies one byte before (a call that never returns may be a
    // function's last instruction, whose return address is the next function's).
    void* call = static_cast<char*>(frames[i]) - (frames[i] != nullptr ? 1 : 0);
    char head[64];
    std::snprintf(head, sizeof head, "#%llu 0x%llx in ", static_cast<unsigned long long>(i),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(call)));
    const std::string symbol = SymbolAt(call);
    text += head + (symbol.empty() ? std::string("??") : symbol);
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(call), &module)) {
      char offset[32];
      std::snprintf(offset, sizeof offset, "+0x%llx)",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(call) -
                                                    reinterpret_cast<uintptr_t>(module)));
      text += " (" + ModuleFile(module) + offset;
    }
    text += "\n";
  }
  return text;
}

namespace {

// The chain of calls for the end of the thread lives in a fiber-local slot: the system hands it to
// RunExitCalls when the thread ends, after the C++ runtime has released the thread's emulated
// thread-local storage.
DWORD ExitCallSlot() {
  static const DWORD slot = FlsAlloc(detail::RunExitCalls);
  return slot;
}

}  // namespace

void AtThreadExit(void (*fn)(void*), void* arg) {
  const DWORD slot = ExitCallSlot();
  if (slot == FLS_OUT_OF_INDEXES) return;
  auto* chain = static_cast<detail::ExitCall*>(FlsGetValue(slot));
  FlsSetValue(slot, new detail::ExitCall{fn, arg, chain});
}

std::string detail::ZoneAbbreviation(std::wstring_view name, bool daylight) {
  std::string full = Narrow(name);
  // The names of daylight time never take the zero-offset shortcuts below: London's summer time
  // is "GMT Daylight Time", which is not GMT.
  if (daylight) {
    if (full.starts_with("GMT")) return "BST";
  } else {
    if (full.starts_with("Coordinated Universal") || full.starts_with("UTC")) return "UTC";
    if (full.starts_with("Greenwich") || full.starts_with("GMT")) return "GMT";
  }
  if (full.find(' ') == std::string::npos) return full;
  std::string caps;
  for (char c : full) {
    if (c >= 'A' && c <= 'Z') caps += c;
  }
  return caps;
}

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 of a proleptic Gregorian date; `month` 1-12.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The Gregorian date of a day count since 1970-01-01.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2));
}

// Seconds from 1601-01-01, where Windows counts time from, to 1970-01-01.
constexpr int64_t kWindowsEpochToUnix = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

// East-of-UTC offset of the local zone at a moment, from the system's zone rules (which, unlike
// the C library's, also cover the years before 1970). Moments before 1601 take 1601's offset.
int64_t UtcOffsetAt(int64_t unix_seconds) {
  const int64_t ticks =
      (std::max(unix_seconds, -kWindowsEpochToUnix) + kWindowsEpochToUnix) * kTicksPerSecond;
  ULARGE_INTEGER utc_ticks;
  utc_ticks.QuadPart = static_cast<ULONGLONG>(ticks);
  FILETIME utc_file{utc_ticks.LowPart, utc_ticks.HighPart};
  SYSTEMTIME utc, local;
  FILETIME local_file;
  if (!FileTimeToSystemTime(&utc_file, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_file)) {
    return 0;
  }
  ULARGE_INTEGER local_ticks;
  local_ticks.LowPart = local_file.dwLowDateTime;
  local_ticks.HighPart = local_file.dwHighDateTime;
  return (static_cast<int64_t>(local_ticks.QuadPart) - ticks) / kTicksPerSecond;
}

}  // namespace

LocalTimeParts LocalTime(int64_t unix_seconds) {
  const int64_t offset = UtcOffsetAt(unix_seconds);
  const int64_t local = unix_seconds + offset;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t second_of_day = local - days * 86400;
  LocalTimeParts parts{};
  CivilFromDays(days, parts.year, parts.month, parts.day);
  parts.hour = static_cast<int>(second_of_day / 3600);
  parts.minute = static_cast<int>(second_of_day / 60 % 60);
  parts.second = static_cast<int>(second_of_day % 60);
  parts.utc_offset_seconds = static_cast<int>(offset);
  parts.zone = "UTC";
  TIME_ZONE_INFORMATION zone{};
  if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) {
    const bool daylight = offset != -static_cast<int64_t>(zone.Bias + zone.StandardBias) * 60;
    parts.zone =
        detail::ZoneAbbreviation(daylight ? zone.DaylightName : zone.StandardName, daylight);
  }
  return parts;
}

int64_t LocalToUnix(int year, int month, int day, int hour, int minute, int second) {
  const int64_t months = static_cast<int64_t>(month) - 1;
  const int64_t years = FloorDiv(months, 12);
  const int64_t days =
      DaysFromCivil(year + years, static_cast<int>(months - years * 12) + 1, 1) + day - 1;
  const int64_t local = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  // The offset in force at the moment sought: found from a first guess, then corrected once.
  const int64_t guess = local - UtcOffsetAt(local);
  return local - UtcOffsetAt(guess);
}

int64_t CoarseUnixNanos() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);  // 100-nanosecond units since 1601, at the system tick
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  return (ticks - kTicksFrom1601To1970) * 100;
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

std::string ExecutablePath() { return ModuleFile(nullptr); }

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

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, std::string& error) {
  // Windows has no group and other permission bits: the file gets the folder's access rules.
  int fd = -1;
  if (_wsopen_s(&fd, Widen(path).c_str(),
                _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                _S_IREAD | _S_IWRITE) != 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { _close(handle_); }

bool AppendFile::Write(std::string_view data) {
  std::string error;
  return Write(data, error);
}

bool AppendFile::Write(std::string_view data, std::string& error) {
  while (!data.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30));
    int n = _write(handle_, data.data(), chunk);
    if (n <= 0) {
      error = std::string("write: ") + (n < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, std::string& error,
                                           std::string* reason) {
  int fd = -1;
  if (_wsopen_s(&fd, Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) !=
      0) {
    const std::string why = std::strerror(errno);
    error = "open " + path + ": " + why;
    if (reason != nullptr) *reason = why;
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(fd, path));
}

std::unique_ptr<InputFile> InputFile::OpenRegular(const std::string& path, std::string& error) {
  // A folder cannot be opened this way; a device or pipe opens and is refused by its type.
  std::unique_ptr<InputFile> file = Open(path, error);
  if (!file) return nullptr;
  if (!file->IsRegular()) {
    error = "open " + path + ": not a regular file";
    return nullptr;
  }
  return file;
}

bool InputFile::IsRegular() const {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(handle_));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

InputFile::~InputFile() { _close(handle_); }

bool InputFile::OwnedByUser(std::string& /*why*/) const { return true; }

bool InputFile::Seek(int64_t offset) { return _lseeki64(handle_, offset, SEEK_SET) >= 0; }

int64_t InputFile::Read(void* buf, size_t n, std::string& error, std::string* reason) {
  unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
  int got = _read(handle_, buf, chunk);
  if (got < 0) {
    const std::string why = std::strerror(errno);
    error = "read " + path_ + ": " + why;
    if (reason != nullptr) *reason = why;
    return -1;
  }
  return got;
}

namespace {

// What the exception filter needs, prepared by InstallFaultHandlers.
struct FaultSetup {
  wchar_t folder[1024];
  wchar_t prefix[2048];  // folder and program name
  std::atomic<int32_t>* seq;
  std::atomic<bool> installed;  // the filter and the abort handler are in place
  // What was in place before: called after the dump.
  LPTOP_LEVEL_EXCEPTION_FILTER previous_filter;
  void (*previous_abort)(int);
};
FaultSetup faultSetup;
// The thread writing the process's last dump; 0 while there is none.
std::atomic<DWORD> faultDumper{0};
// How long a fault waits for the dump of another thread's fault to end the process: 10 s.
constexpr int kDumperWaitSteps = 1000;
constexpr DWORD kDumperWaitStepMillis = 10;

// Texts of the filter are FixedText: it runs on a thread in an unknown state, so it neither
// allocates nor takes the C runtime's locks. False, with the system's error, when a write fails.
bool WriteAll(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}
bool WriteText(HANDLE handle, const char* text) {
  return WriteAll(handle, text, std::strlen(text));
}

const char* ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    default:
      return "unhandled exception";
  }
}

// One line per frame, as StackFramesText writes it but without the symbol, which DbgHelp would
// have to look up: the address, the module's file and the offset in it.
bool WriteFrames(HANDLE handle, void* const* frames, int count) {
  for (int i = 0; i < count; ++i) {
    detail::FixedText<char> line;
    line.Add("#").Number(static_cast<uint64_t>(i)).Add(" 0x");
    line.Number(reinterpret_cast<uintptr_t>(frames[i]), 16).Add(" in ??");
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH];
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module) &&
        GetModuleFileNameW(module, path, MAX_PATH) > 0) {
      char narrow[MAX_PATH * 3];
      int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr);
      line.Add(" (").Add(n > 0 ? narrow : "?").Add("+0x");
      line.Number(reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(module), 16);
      line.Add(")");
    }
    line.Add("\n");
    if (!WriteAll(handle, line.text, line.size)) return false;
  }
  return true;
}

// Creates the dump file `name` (the dump folder, a separator and the file's name) as CreateDumpFile
// does; `name` becomes the name made. INVALID_HANDLE_VALUE when it cannot be made, with
// GetLastError set, or with `reason` set where that would not say why.
HANDLE OpenFaultDump(detail::FixedText<wchar_t>& name, const char** reason) {
  HANDLE file = detail::CreateDumpFileW(faultSetup.folder, name.text, std::size(name.text), reason);
  return file != nullptr ? file : INVALID_HANDLE_VALUE;
}

// Writes the dump of a fault described by `description`, with the raw frames of the faulting
// thread, and announces it once complete; as the POSIX handler does, standard error gets the
// reason and the dump's text when the file cannot be made or written.
void WriteFaultDump(const char* description, void* const* frames, int count) {
  int32_t n = faultSetup.seq->fetch_add(1) + 1;
  SYSTEMTIME today;
  GetLocalTime(&today);
  detail::FixedText<wchar_t> name;
  name.Add(faultSetup.prefix).Add(L"-").Number(GetCurrentProcessId()).Add(L"-");
  name.Number(static_cast<uint64_t>(n)).Add(L"-");
  name.Number(today.wYear, 10, 4).Number(today.wMonth, 10, 2).Number(today.wDay, 10, 2);
  name.Add(L"-dump.log");

  const char* failed_call = "open ";
  const char* reason = nullptr;
  HANDLE file = OpenFaultDump(name, &reason);
  DWORD error = GetLastError();
  char narrow_name[sizeof name.text];
  if (WideCharToMultiByte(CP_UTF8, 0, name.text, -1, narrow_name, sizeof narrow_name, nullptr,
                          nullptr) <= 0) {
    narrow_name[0] = 0;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (file != INVALID_HANDLE_VALUE) {
    detail::FixedText<char> head;
    head.Add(description).Add("\r\n========\r\n");
    bool written = WriteAll(file, head.text, head.size) && WriteFrames(file, frames, count) &&
                   WriteText(file, FrameLookupHint());
    error = GetLastError();
    if (!CloseHandle(file) && written) {
      written = false;
      error = GetLastError();
    }
    if (written) {
      detail::FixedText<char> announce;
      announce.Add("存储异常到文件:  ").Add(narrow_name).Add("\nhas error\n");
      announce.Add(description).Add("\ndebug stack output:\n");
      if (WriteAll(out, announce.text, announce.size) && WriteFrames(out, frames, count)) {
        WriteText(out, FrameLookupHint());
      }
      return;
    }
    failed_call = "write ";
  }
  detail::FixedText<char> lines;
  lines.Add("存储异常文件失败: ").Add(failed_call).Add(narrow_name).Add(": ");
  if (reason != nullptr) {
    lines.Add(reason);
  } else {
    lines.Add("error ").Number(error);
  }
  lines.Add("\n捕捉到的异常: ").Add(description).Add("\n异常堆栈信息: \n");
  if (WriteAll(err, lines.text, lines.size) && WriteFrames(err, frames, count)) {
    WriteText(err, FrameLookupHint());
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (ClaimFaultDump()) {
    detail::FixedText<char> description;
    description.Add("exception 0x").Number(code, 16, 8).Add(" (").Add(ExceptionName(code));
    description.Add(") at address 0x")
        .Number(reinterpret_cast<uintptr_t>(pointers->ExceptionRecord->ExceptionAddress), 16);
    if (code == EXCEPTION_ACCESS_VIOLATION && pointers->ExceptionRecord->NumberParameters >= 2) {
      description.Add(", data address 0x")
          .Number(pointers->ExceptionRecord->ExceptionInformation[1], 16);
    }
    void* frames[64];
    int count = detail::CaptureFramesRaw(frames, 64);
    WriteFaultDump(description.text, frames, count);
  }
  if (faultSetup.previous_filter != nullptr) faultSetup.previous_filter(pointers);
  // The process ends as the fault would have ended it, without the system's error reporting.
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_CONTINUE_SEARCH;
}

// The C runtime's abort raises SIGABRT on the aborting thread and ends the process with status 3;
// it raises no structured exception, so the filter above never sees it.
void OnAbort(int sig) {
  if (ClaimFaultDump()) {
    void* frames[64];
    // The handler's own frame is of no interest.
    int count = RtlCaptureStackBackTrace(1, 64, frames, nullptr);
    count = static_cast<int>(std::find(frames, frames + count, nullptr) - frames);
    WriteFaultDump("signal SIGABRT (abort)", frames, count);
  }
  if (faultSetup.previous_abort != SIG_DFL && faultSetup.previous_abort != SIG_IGN &&
      faultSetup.previous_abort != nullptr) {
    faultSetup.previous_abort(sig);
  }
  TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace

const char* FrameLookupHint() {
  return "file and line: addr2line -Cfi -e MODULE ADDRESS, with ADDRESS the module's image base "
         "plus OFFSET from (MODULE+OFFSET) of a frame's line\n";
}

bool ClaimFaultDump() {
  const DWORD self = GetCurrentThreadId();
  DWORD holder = 0;
  if (faultDumper.compare_exchange_strong(holder, self)) return true;
  if (holder == self) return false;
  // The dumping thread ends the process once its dump is complete; a dump that hangs must not
  // keep this fault from ending it, so the wait is bounded.
  for (int i = 0; i < kDumperWaitSteps; ++i) Sleep(kDumperWaitStepMillis);
  return false;
}

BrokenPipeShield::BrokenPipeShield() = default;
BrokenPipeShield::~BrokenPipeShield() = default;

void PrepareThreadForFaults() {}

void InstallFaultHandlers(const std::string& folder, const std::string& program,
                          std::atomic<int32_t>* seq) {
  std::wstring path = Widen(folder + program);
  std::wstring dir = Widen(folder);
  while (dir.size() > 1 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  if (path.size() >= std::size(faultSetup.prefix) || dir.size() >= std::size(faultSetup.folder)) {
    return;
  }
  std::copy(path.c_str(), path.c_str() + path.size() + 1, faultSetup.prefix);
  std::copy(dir.c_str(), dir.c_str() + dir.size() + 1, faultSetup.folder);
  faultSetup.seq = seq;
  detail::PrepareThrowRecords();
  LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = SetUnhandledExceptionFilter(OnUnhandledException);
  void (*previous_abort)(int) = std::signal(SIGABRT, OnAbort);
  // Installed twice, the handlers would chain to themselves.
  if (previous_filter != OnUnhandledException) faultSetup.previous_filter = previous_filter;
  if (previous_abort != OnAbort && previous_abort != SIG_ERR) {
    faultSetup.previous_abort = previous_abort;
  }
  faultSetup.installed.store(true);
}

// The system tells the current filter only by replacing it, which would leave a fault on another
// thread without a dump for a moment: the installation's own mark answers instead.
bool FaultHandlersInstalled() { return faultSetup.installed.load(); }

}  // namespace platform
