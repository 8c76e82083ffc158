// POSIX faults: the signal handlers that write dumps, and the shield against SIGPIPE.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>

#include "platform/fault_dump.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/throw_stack.h"

namespace platform {
namespace {

using detail::AddFrameLine;
using detail::Backtrace;
using detail::PlaceOf;
using FixedText = detail::FixedText<char>;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// What the fault handler needs, prepared by InstallFaultHandlers: the handler itself only reads it.
struct FaultSetup {
  char folder[1024];        // of the dumps, beneath the working folder
  char prefix[1024];        // of the dump names: the program's name
  int working_folder = -1;  // opened at installation
  std::atomic<int32_t>* seq;
  int64_t utc_offset;  // seconds east of UTC at installation
  // The actions in place before, by the index of the signal in kFaultSignals: called after the
  // dump where they are handlers.
  struct sigaction previous[std::size(kFaultSignals)];
};
FaultSetup faultSetup;
std::atomic<bool> faultHandlersInstalled{false};
// The thread (system thread id) writing the process's last dump; 0 while there is none.
std::atomic<pid_t> faultDumper{0};
constexpr size_t kAltStackSize = 64 * 1024;
// How long a fault waits for the dump of another thread's fault to end the process: 10 s.
constexpr int kDumperWaitSteps = 1000;
constexpr long kDumperWaitStepNanos = 10 * 1000 * 1000;

// The handler's writes: no allocation, no locale, no stdio. False, with errno, when one fails.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
bool WriteText(int fd, const FixedText& text) { return WriteAll(fd, text.text, text.size); }
bool WriteText(int fd, const char* text) { return WriteAll(fd, text, std::strlen(text)); }

// One line per frame, with its module and the offset in it; the symbols as the loader has them.
bool WriteFrames(int fd, void* const* frames, int count) {
  for (int i = 0; i < count; ++i) {
    FixedText line;
    AddFrameLine(line, static_cast<size_t>(i), frames[i], PlaceOf(frames[i]), nullptr);
    if (!WriteText(fd, line)) return false;
  }
  return true;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic trap)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abort)";
    default:
      return "unexpected signal";
  }
}

// The address of the faulting instruction, where the machine is known; null otherwise.
void* FaultingInstruction(void* context) {
#if defined(__x86_64__)
  return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return nullptr;
#endif
}

// Creates the dump file `name` in the dump folder, as CreateDumpFile does, and turns `name` into
// the path shown: folder, separator and the name made. Returns the descriptor, or -1 with errno
// set, or with `reason` set where errno would not say why.
int OpenFaultDump(FixedText& name, const char** reason) {
  int fd = detail::CreateDumpFileAt(faultSetup.working_folder, faultSetup.folder, name.text,
                                    sizeof name.text, reason);
  FixedText shown;
  shown.Add(faultSetup.folder).Add("/").Add(name.text);
  name = shown;
  return fd;
}

// The system's text for `error` (strerrordesc_np reads a constant table: no locale, no buffer).
const char* ErrorText(int error) {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "unknown error";
}

// Writes the dump of the fault `sig` with the frames of the faulting thread, from the signal frame
// on.
void WriteFaultDump(int sig, siginfo_t* info, void* context, void** frames, int count) {
  // Frames are return addresses, whose call lies one byte before (a call that never returns, such
  // as abort's, may be its function's last instruction); the faulting instruction is itself.
  void* faulting = context != nullptr ? FaultingInstruction(context) : nullptr;
  for (int i = 0; i < count; ++i) {
    if (frames[i] != faulting) frames[i] = static_cast<char*>(frames[i]) - 1;
  }

  FixedText description;
  description.Add("signal ").Add(SignalName(sig));
  if (sig != SIGABRT && info != nullptr) {
    description.Add(" at address 0x").Number(reinterpret_cast<uintptr_t>(info->si_addr), 16);
  }

  int32_t n = faultSetup.seq->fetch_add(1) + 1;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t days = (static_cast<int64_t>(now.tv_sec) + faultSetup.utc_offset) / 86400;
  // Days since 1970 to the civil date (proleptic Gregorian), as elsewhere in the code base.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);

  // The process id now: a process forked after the installation dumps under its own.
  FixedText name;
  name.Add(faultSetup.prefix).Add("-").Number(static_cast<uint64_t>(::getpid())).Add("-");
  name.Number(static_cast<uint64_t>(n)).Add("-");
  name.Number(static_cast<uint64_t>(year), 10, 4).Number(static_cast<uint64_t>(month), 10, 2);
  name.Number(static_cast<uint64_t>(day), 10, 2).Add("-dump.log");

  const char* failed_call = "open ";
  const char* reason = nullptr;
  int fd = OpenFaultDump(name, &reason);
  int error = errno;
  if (fd >= 0) {
    FixedText head;
    head.Add(description.text).Add("\r\n========\r\n");
    bool written =
        WriteText(fd, head) && WriteFrames(fd, frames, count) && WriteText(fd, FrameLookupHint());
    error = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    if (written) {
      // Announced only once the dump is complete.
      FixedText announce;
      announce.Add("存储异常到文件:  ").Add(name.text).Add("\nhas error\n");
      announce.Add(description.text).Add("\ndebug stack output:\n");
      if (WriteText(1, announce) && WriteFrames(1, frames, count)) {
        WriteText(1, FrameLookupHint());
      }
      return;
    }
    failed_call = "write ";
  }
  FixedText lines;
  lines.Add("存储异常文件失败: ").Add(failed_call).Add(name.text).Add(": ");
  lines.Add(reason != nullptr ? reason : ErrorText(error));
  lines.Add("\n捕捉到的异常: ").Add(description.text).Add("\n异常堆栈信息: \n");
  if (WriteText(2, lines) && WriteFrames(2, frames, count)) {
    WriteText(2, FrameLookupHint());
  }
}

// Calls the handler that was in place before, where there was one, then ends the process with the
// signal's default action, so that its status and core dump stay as without the handlers.
void EndAsTheFaultWould(int sig, siginfo_t* info, void* context) {
  for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (kFaultSignals[i] != sig) continue;
    const struct sigaction& previous = faultSetup.previous[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(sig);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  // Blocked while its handler runs: raised, it waits until unblocked, then ends the process.
  ::raise(sig);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
}

void OnFault(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // A standard output whose reader is gone must not end the process with SIGPIPE before the fault
  // does; the process ends in this handler, so the mask is never restored.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  if (ClaimFaultDump()) {
    void* frames[64];
    const int count = Backtrace(frames, 64);
    // The handler's own frame is of no interest; the signal frame and the faulting code follow.
    const int first = count > 1 ? 1 : 0;
    WriteFaultDump(sig, info, context, frames + first, count - first);
  }
  errno = saved_errno;
  EndAsTheFaultWould(sig, info, context);
}

// After fork the child is a process of its own: its dumps start at 1, and no thread of it dumps.
void ForgetParentDumps() {
  if (faultSetup.seq != nullptr) faultSetup.seq->store(0);
  faultDumper.store(0);
}

// An alternate signal stack with an inaccessible page below it: an overflow of the handler's own
// stack faults there instead of writing into other memory.
struct AltStack {
  void* mapping;
  size_t size;
};

size_t PageSize() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

void FreeAltStack(void* stack) {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  auto* alt = static_cast<AltStack*>(stack);
  munmap(alt->mapping, alt->size);
  delete alt;
}

}  // namespace

bool ClaimFaultDump() {
  const pid_t self = gettid();
  pid_t holder = 0;
  if (faultDumper.compare_exchange_strong(holder, self)) return true;
  if (holder == self) return false;
  // The dumping thread ends the process once its dump is complete; a dump that hangs must not
  // keep this fault from ending it, so the wait is bounded.
  for (int i = 0; i < kDumperWaitSteps; ++i) {
    struct timespec step {
      0, kDumperWaitStepNanos
    };
    nanosleep(&step, nullptr);
  }
  return false;
}

void PrepareThreadForFaults() {
  if (!faultHandlersInstalled.load(std::memory_order_acquire)) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  const size_t guard = PageSize();
  const size_t size = guard + (kAltStackSize + guard - 1) / guard * guard;
  void* mapping =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  if (mprotect(mapping, guard, PROT_NONE) != 0) {
    munmap(mapping, size);
    return;
  }
  stack_t alt{};
  alt.ss_sp = static_cast<char*>(mapping) + guard;
  alt.ss_size = size - guard;
  AltStack* owned = new (std::nothrow) AltStack{mapping, size};
  if (owned == nullptr || sigaltstack(&alt, nullptr) != 0) {
    delete owned;
    munmap(mapping, size);
    return;
  }
  AtThreadExit(FreeAltStack, owned);
}

void InstallFaultHandlers(const std::string& folder, const std::string& program,
                          std::atomic<int32_t>* seq) {
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (program.size() >= sizeof faultSetup.prefix || dir.size() >= sizeof faultSetup.folder) return;
  std::memcpy(faultSetup.prefix, program.c_str(), program.size() + 1);
  std::memcpy(faultSetup.folder, dir.c_str(), dir.size() + 1);
  faultSetup.working_folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  faultSetup.seq = seq;
  faultSetup.utc_offset = LocalTime(static_cast<int64_t>(std::time(nullptr))).utc_offset_seconds;
  static std::once_flag fork_hook;
  std::call_once(fork_hook, [] { pthread_atfork(nullptr, nullptr, ForgetParentDumps); });
  faultHandlersInstalled.store(true, std::memory_order_release);
  detail::PrepareThrowRecords();
  PrepareThreadForFaults();
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  // No SA_RESETHAND: it would reset the action for the whole process at the first fault, and a
  // second thread's fault would end the process while the first is still writing its dump.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
    struct sigaction previous {};
    sigaction(kFaultSignals[i], &action, &previous);
    // Installed twice, the handler would chain to itself.
    if ((previous.sa_flags & SA_SIGINFO) == 0 || previous.sa_sigaction != OnFault) {
      faultSetup.previous[i] = previous;
    }
  }
}

bool FaultHandlersInstalled() {
  struct sigaction current {};
  return sigaction(SIGSEGV, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
         current.sa_sigaction == OnFault;
}

BrokenPipeShield::BrokenPipeShield() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  was_blocked_ = sigismember(&before, SIGPIPE) == 1;
  sigset_t pending;
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

BrokenPipeShield::~BrokenPipeShield() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  // A SIGPIPE raised by the writes meanwhile is taken here, so that unblocking it ends nothing.
  if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const struct timespec now {};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  if (!was_blocked_) pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
}

}  // namespace platform
