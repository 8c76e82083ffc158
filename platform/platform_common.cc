// The parts of the platform layer that are the same on every system: stack-trace text from the
// captured frames, the standard output's flush, MD5 and random bytes from libgcrypt.
#include <gcrypt.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {

std::string StackTrace(int skip) {
  return StackFramesText(CaptureStackFrames((skip > 0 ? skip : 0) + 1));
}

bool FlushStandardOutput(std::string& reason) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int code = errno;
  if (flushed && !std::ferror(stdout)) return true;
  // A failed write empties the buffer, so a later flush succeeds: the error flag stays.
  reason = !flushed && code != 0 ? std::strerror(code) : "an earlier write failed";
  return false;
}

std::vector<void*> detail::FramesFromCaller(void* const* frames, int count, const void* caller,
                                            int skip) {
  // The caller's frame is the one that returns into it; whatever lies before (the capture itself,
  // and a wrapper a sanitizer may put around it) is dropped.
  int first = 1;
  for (int i = 0; i < count; ++i) {
    if (frames[i] == caller) {
      first = i;
      break;
    }
  }
  first += skip > 0 ? skip : 0;
  if (first >= count) return {};
  return std::vector<void*>(frames + first, frames + count);
}
namespace {

// libgcrypt's warnings and errors go to standard error as it would write them; its notes (on
// Windows its entropy gatherer's advice to enable disk statistics) would end up in the output of
// the programs and are dropped.
void LogCryptoMessage(void* /*opaque*/, int level, const char* format, va_list args) {
  if (level < GCRY_LOG_WARN) return;
  std::fputs("libgcrypt: ", stderr);
  std::vfprintf(stderr, format, args);
}

// libgcrypt must be told its version once before first use.
void InitCrypto() {
  static const bool ready = [] {
    gcry_set_log_handler(LogCryptoMessage, nullptr);
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

}  // namespace

std::array<uint8_t, 16> Md5(const void* data, size_t size) {
  InitCrypto();
  std::array<uint8_t, 16> digest{};
  gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), data, size);
  return digest;
}

bool RandomBytes(void* out, size_t size, std::string& /*error*/) {
  InitCrypto();
  // libgcrypt ends the process itself when its random source fails.
  gcry_randomize(out, size, GCRY_STRONG_RANDOM);
  return true;
}

}  // namespace platform
