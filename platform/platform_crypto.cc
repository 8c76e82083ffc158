// MD5 and random bytes from libgcrypt, on every platform.
#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

namespace platform {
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
