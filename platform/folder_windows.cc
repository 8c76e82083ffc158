// Windows: no opening relative to a handle in the documented API. Every folder on the way to a
// name is opened itself, refused when it is a reparse point (a link or junction), and held open
// without delete sharing while the name is used, so that none of them can be renamed, removed or
// replaced in the meantime; the root folder is held so for the life of the Folder.
#include <windows.h>
// The C runtime's descriptor calls need windows.h first.
#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "platform/folder_test_hooks.h"
#include "platform/internal.h"

namespace platform {
namespace {

// The system's text for `code`, without its closing full stop: more text follows it.
std::string Reason(DWORD code) {
  // The message ends up inside a longer line of error text.
  std::string text = detail::SystemMessage(code);
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// A handle closed when it goes out of scope.
class Handle {
 public:
  // INVALID_HANDLE_VALUE stands for "none" because that is what CreateFileW returns on failure. A
  // null handle would count as valid here.
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (valid()) CloseHandle(h_);
      h_ = other.release();
    }
    return *this;
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// The folder `path`, opened and held against renaming; with `no_reparse` a reparse point is
// refused. An invalid handle with the reason on failure.
Handle OpenFolder(const std::wstring& path, bool no_reparse, std::string& why) {
  // FILE_FLAG_BACKUP_SEMANTICS is required for opening a folder at all.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so that its attributes can be seen below;
  // without it the link is followed and the attributes are those of the target.
  Handle folder(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (no_reparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
      nullptr));
  if (!folder.valid()) {
    why = Reason(GetLastError());
    return folder;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.get(), &info)) {
    why = Reason(GetLastError());
    return Handle();
  }
  // Needs a test of its own: a junction or a link to a folder carries the directory attribute as
  // well and would pass the next check.
  if (no_reparse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    why = "a link (reparse point); refused";
    return Handle();
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    why = "not a folder";
    return Handle();
  }
  return folder;
}

using SplitName = detail::SplitName<wchar_t>;

// Windows takes both slashes as separators, so both must split, or "a\\..\\b" would pass as a
// single element.
SplitName Split(const std::string& name) {
  return detail::SplitAt<wchar_t>(detail::Widen(name), L"\\/");
}

class WindowsFolder : public Folder {
 public:
  WindowsFolder(Handle root, std::wstring prefix, bool confined)
      : root_(std::move(root)), prefix_(std::move(prefix)), confined_(confined) {}

  std::unique_ptr<AppendFile> OpenAppend(const std::string& name,
                                         std::string& error) const override {
    std::string why;
    // Stays alive until the method returns, so the folder handles outlast the use of `path`.
    std::vector<Handle> held;
    std::wstring path;
    if (!walk(name, true, held, path, why)) {
      error = "open " + name + ": " + why;
      return nullptr;
    }
    // Others may rename the open file (rotation) but not write through a reparse point.
    Handle file(CreateFileW(
        path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | (confined_ ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
    // OPEN_ALWAYS has created a missing file or opened the existing one without truncating it.
    // FILE_APPEND_DATA without the general write right sends every write to the end.
    if (!file.valid()) {
      error = "open " + name + ": " + Reason(GetLastError());
      return nullptr;
    }
    // Device names such as NUL can be opened like files, and the file type tells them apart. In a
    // confined folder a link was opened as itself, so its reparse attribute shows here and it is
    // refused before anything is written.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      error = "open " + name + ": not a regular file";
      return nullptr;
    }
    // A hard link has no reparse attribute. Only the count shows that the same file has another
    // name, possibly outside the folder.
    if (confined_ && info.nNumberOfLinks != 1) {
      error = "open " + name + ": a file with other links (names) too; refused";
      return nullptr;
    }
    // _O_BINARY keeps the runtime from turning each line feed into a carriage return and a line
    // feed.
    int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
      error = "open " + name + ": no descriptor";
      return nullptr;
    }
    // The descriptor now owns the handle and closes it. Releasing it any earlier would leak it
    // when no descriptor could be had; not releasing it would close it twice.
    file.release();
    return detail::FileAccess::Wrap(fd);
  }

  // GetFileAttributesW does not follow a link in the last element, so a link counts as existing
  // even when its target is gone.
  bool Exists(const std::string& name) const override {
    std::string why;
    std::vector<Handle> held;
    std::wstring path;
    return walk(name, false, held, path, why) &&
           GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool Rename(const std::string& from, const std::string& to, bool& missing,
              std::string& error) const override {
    missing = false;
    std::string why;
    // Both walks add to the same list, so the folders of `from` are still open when those of `to`
    // have been walked and the move takes place.
    std::vector<Handle> held;
    std::wstring from_path;
    std::wstring to_path;
    if (walk(from, false, held, from_path, why) && walk(to, false, held, to_path, why)) {
      // An older file under the new name is replaced. MOVEFILE_COPY_ALLOWED is absent, so a move
      // to another volume fails instead of turning into a copy.
      if (MoveFileExW(from_path.c_str(), to_path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
      const DWORD code = GetLastError();
      // Set only by the move itself: when a walk fails, `missing` stays false and `why` has the
      // walk's reason.
      missing = code == ERROR_FILE_NOT_FOUND;
      why = Reason(code);
    }
    error = "rename " + from + " " + to + ": " + why;
    return false;
  }

  std::unique_ptr<FileLock> Lock(const std::string& name, std::string& error) const override {
    struct Held : FileLock {
      explicit Held(std::unique_ptr<AppendFile> file) : file(std::move(file)) {}
      ~Held() override {
        // Unlocking must name exactly the range that was locked: one byte at offset 0. The file is
        // a member and closes only after this body has run.
        OVERLAPPED whole{};
        UnlockFileEx(handle(), 0, 1, 0, &whole);
      }
      HANDLE handle() const {
        return reinterpret_cast<HANDLE>(_get_osfhandle(detail::FileAccess::Handle(*file)));
      }
      std::unique_ptr<AppendFile> file;
    };
    // The lock goes on a companion file, logs/a.log.lock for logs/a.log, so each name has its own
    // and the log file can be renamed meanwhile. OpenAppend applies its refusals to it and makes
    // missing folders; its message names the companion.
    std::unique_ptr<AppendFile> file = OpenAppend(name + ".lock", error);
    if (!file) return nullptr;
    auto held = std::make_unique<Held>(std::move(file));
    // The zeroed structure gives offset 0. A range may lie beyond the end of the file, so an empty
    // lock file will do. Without LOCKFILE_FAIL_IMMEDIATELY the call waits for another holder.
    OVERLAPPED whole{};
    if (!LockFileEx(held->handle(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
      error = "lock " + name + ": " + Reason(GetLastError());
      held->file.reset();
      return nullptr;
    }
    return held;
  }

  bool StillNames(const std::string& name, const AppendFile& file) const override {
    std::string why;
    std::vector<Handle> held;
    std::wstring path;
    if (!walk(name, false, held, path, why)) return false;
    // Opens a link as itself, so a link to the same file does not count as the file. All sharing
    // is granted, so this short opening does not get in the way of others.
    Handle named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    // Only borrowed: `file` keeps the handle, and wrapping it in a Handle here would close it
    // under its owner.
    HANDLE open = reinterpret_cast<HANDLE>(_get_osfhandle(detail::FileAccess::Handle(file)));
    // The volume's serial number and both halves of the file index identify the file. Both files
    // are open while they are compared, so an index cannot pass to another file in between.
    return named.valid() && GetFileInformationByHandle(named.get(), &a) &&
           GetFileInformationByHandle(open, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  }

 private:
  // Opens and holds every folder on the way to `name` (made when missing with `make`) and gives
  // the full path to use while they are held.
  bool walk(const std::string& name, bool make, std::vector<Handle>& held, std::wstring& path,
            std::string& why) const {
    SplitName split = Split(name);
    if (split.last.empty()) {
      why = "no file name";
      return false;
    }
    // Without confinement the name is used as given, links are followed and nothing is added to
    // `held`.
    if (!confined_) {
      path = detail::Widen(name);
      if (make) {
        // Creates each prefix that ends before a separator: for "C:\\logs\\a.log" that is "C:" and
        // "C:\\logs", never the file. The search starts at 1 so that a leading slash does not give
        // an empty prefix. Failures are ignored, since most often the folder exists; a real one
        // shows when the file is opened.
        for (size_t at = path.find_first_of(L"\\/", 1); at != std::wstring::npos;
             at = path.find_first_of(L"\\/", at + 1)) {
          CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        }
      }
      return true;
    }
    // A drive (a ':') leads outside too.
    if (split.absolute || split.climbs || name.find(':') != std::string::npos) {
      why = "outside the folder; refused";
      return false;
    }
    // Builds the path from the full root path and the checked elements only. With the prefix
    // "D:\\work" the name "logs/a.log" gives "D:\\work\\logs" and then "D:\\work\\logs\\a.log".
    path = prefix_;
    for (const std::wstring& element : split.folders) {
      path += L"\\" + element;
      // The result is not needed, since opening the folder next decides for new and existing ones
      // alike. Each element is checked before the one below it is created, so no folder is made
      // behind a link.
      if (make) CreateDirectoryW(path.c_str(), nullptr);
      Handle folder = OpenFolder(path, true, why);
      if (!folder.valid()) return false;
      held.push_back(std::move(folder));
    }
    path += L"\\" + split.last;
    return true;
  }

  // Not read by the methods, which use prefix_; it is here to stay open as long as the object
  // lives. The unconfined folder has an invalid handle and an empty prefix.
  Handle root_;
  std::wstring prefix_;  // the root's full path
  bool confined_;
};

}  // namespace

std::shared_ptr<Folder> Folder::OpenConfined(const std::string& path, std::string& error) {
  std::wstring wide = detail::Widen(path);
  wchar_t full[32768];
  // Makes the path absolute once, so a later change of working folder does not move the root.
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  std::string why;
  // A result of 0 is a failure, and one not below the size means that the buffer was too small and
  // holds no path. The root may itself be a link, since `no_reparse` is false.
  Handle root = n > 0 && n < std::size(full) ? OpenFolder(full, false, why) : Handle();
  if (!root.valid()) {
    // `why` is still empty when no full path could be had; the system's last error then gives the
    // reason.
    error = "open " + path + ": " + (why.empty() ? Reason(GetLastError()) : why);
    return nullptr;
  }
  // Separators at the end go, because walk puts one before each element: "C:\\" becomes "C:", and
  // "logs" then gives "C:\\logs".
  std::wstring prefix(full, n);
  while (!prefix.empty() && (prefix.back() == L'\\' || prefix.back() == L'/')) prefix.pop_back();
  return std::make_shared<WindowsFolder>(std::move(root), std::move(prefix), true);
}

std::shared_ptr<Folder> Folder::Anywhere() {
  static const std::shared_ptr<Folder> anywhere =
      std::make_shared<WindowsFolder>(Handle(), std::wstring(), false);
  return anywhere;
}

// Returns a handle that the caller must close, or null on failure, unlike CreateFileW. The cause
// is in `reason` or, when that stays null, in the system's last error. `path` includes the folder
// and ends up with the name tried last.
void* detail::CreateDumpFileW(const wchar_t* folder, wchar_t* path, size_t capacity,
                              const char** reason) {
  *reason = nullptr;
  // Fails when the folder exists, which is fine; the checks below judge whatever is there.
  CreateDirectoryW(folder, nullptr);
  // Held without delete sharing while the file is made, so that it cannot be swapped.
  Handle held(CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!held.valid() || !GetFileInformationByHandle(held.get(), &info)) return nullptr;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *reason = "not a folder (a link or a file); refused";
    return nullptr;
  }
  // "...-dump.log", then "...-dump-2.log", "...-dump-3.log" while the name is taken.
  const size_t size = wcslen(path);
  const bool dump_end = size >= 9 && wcscmp(path + size - 9, L"-dump.log") == 0;
  // The number goes before ".log": for a path ending in "x-dump.log" the stem ends after "x-dump",
  // and attempt 2 adds "-2.log". With another ending the number comes last.
  const size_t stem = dump_end ? size - 4 : size;
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    if (attempt > 1) {
      detail::FixedText<wchar_t> end;
      end.Add(L"-").Number(static_cast<uint64_t>(attempt)).Add(dump_end ? L".log" : L"");
      // Stops before writing past the buffer. The last error is then still that of the taken name.
      if (stem + end.size + 1 > capacity) break;
      // Counts bytes, not characters, and includes the terminator.
      std::memcpy(path + stem, end.text, (end.size + 1) * sizeof(wchar_t));
    }
    // CREATE_NEW fails when the name is taken, by a link too, so nothing existing is opened.
    // Others may read the file while it is open, but not write to it.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      if (GetFileType(file) == FILE_TYPE_DISK) return file;
      CloseHandle(file);
      *reason = "not a regular file";
      return nullptr;
    }
    // Only a taken name is worth another number; any other error would come back each time and is
    // left for the caller to read.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return nullptr;
}

std::unique_ptr<AppendFile> CreateDumpFile(const std::string& folder, std::string& name,
                                           std::string& error) {
  std::wstring wide_folder = detail::Widen(folder);
  std::wstring path = wide_folder + L"\\" + detail::Widen(name);
  std::vector<wchar_t> made(path.begin(), path.end());
  // Room for the longest suffix, "-1000", and the terminator, which the added zeros also supply
  // for the first attempt.
  made.resize(path.size() + 32, L'\0');
  const char* reason = nullptr;
  HANDLE file = detail::CreateDumpFileW(wide_folder.c_str(), made.data(), made.size(), &reason);
  // Read at once, before the conversions below can replace it.
  const DWORD code = GetLastError();
  // Skips the folder and the backslash, leaving the file name. This is done on failure too, so the
  // message gives the name tried last.
  std::wstring made_name(made.data() + wide_folder.size() + 1);
  // The first call only measures, the second fills. The length is passed explicitly, so no
  // terminator is counted.
  int size = WideCharToMultiByte(CP_UTF8, 0, made_name.data(), static_cast<int>(made_name.size()),
                                 nullptr, 0, nullptr, nullptr);
  name.assign(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, made_name.data(), static_cast<int>(made_name.size()), name.data(),
                      size, nullptr, nullptr);
  int fd = file == nullptr ? -1
                           : _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                             _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    // Without a descriptor nothing else owns the handle. With one, closing the descriptor closes
    // it.
    if (file != nullptr) CloseHandle(file);
    error = "open " + folder + "\\" + name + ": " + (reason != nullptr ? reason : Reason(code));
    return nullptr;
  }
  return detail::FileAccess::Wrap(fd);
}

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    // Read-only, so that writing to a stream that was closed still fails and is reported.
    int opened = _open("NUL", _O_RDONLY);
    // When the runtime hands out another number, the stream is copied to the wanted one and the
    // spare closed.
    if (opened >= 0 && opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
  }
}

// Does nothing, because walk has no other way than element by element; both variants of a test run
// the same code here.
void FolderTestHooks::ForceElementWalk(bool) {}

}  // namespace platform
