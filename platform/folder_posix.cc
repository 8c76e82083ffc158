/*
 * Opens, renames, probes and locks files by name through folder descriptors, and creates dump
 * files, with Linux calls that resolve a name relative to an open folder. The name operations
 * split their name, let openParent open the folder that holds it, and then work through that
 * descriptor, so a folder swapped afterwards does not redirect them. A confined folder refuses
 * absolute and climbing names, symbolic links and files with several names; the unconfined one
 * resolves names as the system does. openParent resolves confined folders with one openat2 call
 * where it can and otherwise walks them. Failures travel in errno until a method words them.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "platform/folder_test_hooks.h"
#include "platform/internal.h"

namespace platform {
namespace {

// Both flags hold for the whole process and only choose how openParent resolves folders. noOpenat2
// is never cleared, so once the kernel has answered ENOSYS later lookups go straight to the walk.
std::atomic<bool> forceElementWalk{false};
std::atomic<bool> noOpenat2{false};  // the kernel said it has no openat2

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  // A negative value means there is nothing to close. AT_FDCWD is negative too, so the folder made
  // by Anywhere is never closed.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Repeats a call that a signal interrupted. The call must report failure as a negative result with
// errno set; other failures come back at once with errno intact.
template <typename Call>
int Retrying(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

using SplitName = detail::SplitName<char>;

SplitName Split(std::string_view name) { return detail::SplitAt<char>(name, "/"); }

class PosixFolder : public Folder {
 public:
  PosixFolder(int fd, bool confined) : fd_(fd), confined_(confined) {}

  std::unique_ptr<AppendFile> OpenAppend(const std::string& name,
                                         std::string& error) const override {
    std::string why;
    SplitName split = Split(name);
    Fd parent = openParent(split, true, why);
    if (parent.get() < 0) {
      error = "open " + name + ": " + why;
      return nullptr;
    }
    // Without waiting: opening a FIFO that has no reader would wait for one.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                      (confined_ ? O_NOFOLLOW : 0);
    // O_CREAT makes a missing file, O_APPEND sends each write to the end, and O_NOFOLLOW turns a
    // link as last element into ELOOP, which Reason words.
    Fd file(Retrying([&] { return ::openat(parent.get(), split.last.c_str(), flags, 0660); }));
    // A FIFO without a reader refuses a writer that will not wait.
    if (file.get() < 0 && errno != ENXIO) {
      error = "open " + name + ": " + Reason(errno);
      return nullptr;
    }
    // ENXIO arrives here without a descriptor and gets the same message as other things that are
    // not regular files. Checking the open descriptor, not the name, leaves no gap in which the
    // name could be switched.
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      error = "open " + name + ": not a regular file";
      return nullptr;
    }
    // O_NOFOLLOW does not see hard links. Only the link count tells that a write here would also
    // change a file known by another name, perhaps outside the folder.
    if (confined_ && st.st_nlink != 1) {
      error = "open " + name + ": a file with other links (names) too; refused";
      return nullptr;
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return detail::FileAccess::Wrap(file.release());
  }

  bool Exists(const std::string& name) const override {
    struct stat st {};
    return lstatName(name, st);
  }

  bool Rename(const std::string& from, const std::string& to, bool& missing,
              std::string& error) const override {
    missing = false;
    std::string why;
    SplitName split_from = Split(from);
    SplitName split_to = Split(to);
    Fd parent_from = openParent(split_from, false, why);
    Fd parent_to = parent_from.get() < 0 ? Fd() : openParent(split_to, false, why);
    // Holds the errno of whichever openParent failed: when the first one fails, the empty Fd()
    // leaves errno alone.
    int failure = errno;
    if (parent_from.get() >= 0 && parent_to.get() >= 0) {
      if (Retrying([&] {
            return ::renameat(parent_from.get(), split_from.last.c_str(), parent_to.get(),
                              split_to.last.c_str());
          }) == 0) {
        return true;
      }
      failure = errno;
      why = Reason(failure);
    }
    // ENOENT can come from openParent as well, so a missing folder in either name also counts as
    // missing. A refused link gives ELOOP and does not.
    missing = failure == ENOENT;
    error = "rename " + from + " " + to + ": " + why;
    return false;
  }

  std::unique_ptr<FileLock> Lock(const std::string& name, std::string& error) const override {
    struct Held : FileLock {
      explicit Held(Fd fd) : fd(std::move(fd)) {}
      // The body runs before the member is destroyed, so the lock is given up before the
      // descriptor closes.
      ~Held() override { ::flock(fd.get(), LOCK_UN); }
      Fd fd;
    };
    std::string why;
    SplitName split = Split(name);
    Fd parent = openParent(split, true, why);
    if (parent.get() < 0) {
      error = "lock " + name + ": " + why;
      return nullptr;
    }
    // The lock is taken on the folder, not on the file: logs/a.log and logs/b.log share one lock,
    // and renaming the file does not disturb it. LOCK_EX waits for the present holder. flock
    // belongs to one opening of the folder, and openParent opens it anew each time, so two locks
    // within one process exclude each other too.
    if (Retrying([&] { return ::flock(parent.get(), LOCK_EX); }) != 0) {
      error = "lock " + name + ": " + Reason(errno);
      return nullptr;
    }
    return std::make_unique<Held>(std::move(parent));
  }

  // Device and inode together identify a file, whatever its name. After a rotation the name is
  // gone or leads to another inode, and the answer is false; a link put in its place is compared
  // as itself, not as its target.
  bool StillNames(const std::string& name, const AppendFile& file) const override {
    struct stat named {};
    struct stat open {};
    return lstatName(name, named) && ::fstat(detail::FileAccess::Handle(file), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  }

 private:
  // ELOOP comes from O_NOFOLLOW, from openat2 or from the walk in openParent, and gets one wording
  // for all three.
  std::string Reason(int error) const {
    if (confined_ && error == ELOOP) return "a symbolic link; refused";
    return std::strerror(error);
  }

  // Passes false for `make`, so that asking about a name never creates folders.
  bool lstatName(const std::string& name, struct stat& st) const {
    std::string why;
    SplitName split = Split(name);
    Fd parent = openParent(split, false, why);
    return parent.get() >= 0 &&
           ::fstatat(parent.get(), split.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // The folder that holds `split.last`, opened; its missing folders made when `make`. On failure
  // an invalid descriptor and the reason in `why`.
  Fd openParent(const SplitName& split, bool make, std::string& why) const {
    // errno is set by hand here and below because Rename reads it besides `why`.
    if (split.last.empty()) {
      errno = EINVAL;
      why = "no file name";
      return Fd();
    }
    if (confined_ && (split.absolute || split.climbs)) {
      errno = EPERM;
      why = "outside the folder; refused";
      return Fd();
    }
    // For the unconfined folder this is AT_FDCWD, so relative names start at the process's working
    // folder.
    int start = fd_.get();
    Fd root;
    if (split.absolute) {
      root = Fd(Retrying([] { return ::open("/", kFolderFlags); }));
      start = root.get();
    }
    // With no folders in the name there is nothing to resolve, and the walk below merely opens the
    // start folder again.
    if (confined_ && !forceElementWalk.load() && !noOpenat2.load() && !split.folders.empty()) {
      std::string joined;
      for (const std::string& element : split.folders) joined += element + "/";
      struct open_how how {};
      how.flags = kFolderFlags;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      Fd opened(Retrying([&] {
        return static_cast<int>(::syscall(SYS_openat2, start, joined.c_str(), &how, sizeof how));
      }));
      // The kernel has resolved all folders in one step. ENOENT with `make` goes on to the walk,
      // which can create what is missing; ENOSYS goes on to it as well; other errors are final.
      if (opened.get() >= 0) return opened;
      if (errno == ENOSYS) {
        noOpenat2.store(true);
      } else if (!(make && errno == ENOENT)) {
        why = Reason(errno);
        return Fd();
      }
    }
    // Element by element, each opened relative to the one before.
    Fd current(Retrying([&] { return ::openat(start, ".", kFolderFlags); }));
    const int flags = kFolderFlags | (confined_ ? O_NOFOLLOW : 0);
    for (const std::string& element : split.folders) {
      if (current.get() < 0) break;
      auto step = [&] { return ::openat(current.get(), element.c_str(), flags); };
      Fd next(Retrying(step));
      // EEXIST means that someone else made the folder in between, which is as good. The second
      // open uses the same flags, so a link put there instead is still refused.
      if (next.get() < 0 && errno == ENOENT && make) {
        if (::mkdirat(current.get(), element.c_str(), 0777) == 0 || errno == EEXIST) {
          next = Fd(Retrying(step));
        }
      }
      struct stat st {};
      // With O_DIRECTORY and O_NOFOLLOW a link is reported as ENOTDIR, just like a plain file.
      // Looking at the element itself tells the two apart.
      if (next.get() < 0 && errno == ENOTDIR &&
          ::fstatat(current.get(), element.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        errno = ELOOP;  // a link where a folder was asked for without following links
      }
      // Closes the folder before. After a failure `current` becomes invalid and the loop stops at
      // its next round, with errno still telling why.
      current = std::move(next);
    }
    if (current.get() < 0) why = Reason(errno);
    return current;
  }

  Fd fd_;
  bool confined_;
};

}  // namespace

std::shared_ptr<Folder> Folder::OpenConfined(const std::string& path, std::string& error) {
  // The path itself may be a link, as O_NOFOLLOW is absent. The descriptor fixes the folder, so a
  // later change of working folder does not matter.
  Fd fd(Retrying([&] { return ::open(path.c_str(), kFolderFlags); }));
  if (fd.get() < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_shared<PosixFolder>(fd.release(), true);
}

std::shared_ptr<Folder> Folder::Anywhere() {
  static const std::shared_ptr<Folder> anywhere = std::make_shared<PosixFolder>(AT_FDCWD, false);
  return anywhere;
}

// Creates a file that did not exist and leaves the name it settled on in `name`. On failure the
// result is -1, with the cause in `reason` or, when that is null, in errno.
int detail::CreateDumpFileAt(int base, const char* folder, char* name, size_t capacity,
                             const char** reason) {
  *reason = nullptr;
  const int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int dir = Retrying([&] { return ::openat(base, folder, folder_flags); });
  if (dir < 0 && errno == ENOENT && (::mkdirat(base, folder, 0777) == 0 || errno == EEXIST)) {
    dir = Retrying([&] { return ::openat(base, folder, folder_flags); });
  }
  if (dir < 0) {
    if (errno == ELOOP || errno == ENOTDIR) *reason = "not a folder (a link or a file); refused";
    return -1;
  }
  struct stat st {};
  // Accepts folders of the effective user or of root. The check is on the descriptor through which
  // the file is then created.
  if (::fstat(dir, &st) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    *reason = "the folder belongs to another user; refused";
    ::close(dir);
    return -1;
  }
  // "...-dump.log", then "...-dump-2.log", "...-dump-3.log" while the name is taken.
  constexpr char kEnd[] = "-dump.log";
  const size_t size = std::strlen(name);
  // Drops the four characters of ".log" so that the number goes before them: "x-dump.log" has size
  // 10 and stem 6, and attempt 2 writes "-2.log" after "x-dump". A name with another ending gets
  // the number at its very end.
  const size_t stem =
      size >= sizeof kEnd - 1 && std::strcmp(name + size - (sizeof kEnd - 1), kEnd) == 0 ? size - 4
                                                                                         : size;
  int fd = -1;
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    if (attempt > 1) {
      detail::FixedText<char> end;
      end.Add("-").Number(static_cast<uint64_t>(attempt)).Add(stem < size ? ".log" : "");
      if (stem + end.size + 1 > capacity) break;
      std::memcpy(name + stem, end.text, end.size + 1);
    }
    // O_EXCL fails with EEXIST when the name is taken by anything, even a dangling link, so
    // nothing existing is opened or followed.
    fd = Retrying([&] {
      return ::openat(dir, name,
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0660);
    });
    if (fd >= 0 || errno != EEXIST) break;
  }
  // Closing the folder could overwrite the errno that the caller reports.
  const int saved = errno;
  ::close(dir);
  errno = saved;
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *reason = "not a regular file";
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::unique_ptr<AppendFile> CreateDumpFile(const std::string& folder, std::string& name,
                                           std::string& error) {
  char made[1024];
  // Leaves room for the longest suffix: "-1000" adds five characters, and a terminator follows. A
  // name of 1008 bytes still passes.
  if (name.size() + 16 > sizeof made) {
    error = "open " + folder + "/" + name + ": name too long";
    return nullptr;
  }
  std::memcpy(made, name.c_str(), name.size() + 1);
  const char* reason = nullptr;
  int fd = detail::CreateDumpFileAt(AT_FDCWD, folder.c_str(), made, sizeof made, &reason);
  // Copied back on failure too, so the message gives the name tried last.
  name = made;
  if (fd < 0) {
    error =
        "open " + folder + "/" + name + ": " + (reason != nullptr ? reason : std::strerror(errno));
    return nullptr;
  }
  return detail::FileAccess::Wrap(fd);
}

void OpenClosedStandardDescriptors() {
  // Keeps later files from landing on 0, 1 or 2, where output meant for a standard stream would
  // end up in them. Going upwards matters: the lower numbers are filled first, so the next free
  // one is `fd`.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one. Read-only, so that writing to a stream that
    // was closed still fails and is reported rather than vanishing.
    int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void FolderTestHooks::ForceElementWalk(bool on) { forceElementWalk.store(on); }

}  // namespace platform
