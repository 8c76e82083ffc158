#include "utils/core/crc24q.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace utils {
namespace {

// Both fast paths keep the 24-bit register in the top of a 32-bit word, which turns CRC-24Q into a
// 32-bit CRC with the polynomial x^32 + 0x864CFB00 (the CRC-24Q polynomial times x^8).

// Slicing-by-16 tables: kSlices[0] is crc24qTable shifted left by 8, kSlices[k] advances
// kSlices[k-1] by one more zero byte.
constexpr std::array<std::array<uint32_t, 256>, 16> MakeSlices() {
  std::array<std::array<uint32_t, 256>, 16> t{};
  for (int i = 0; i < 256; ++i) t[0][i] = crc24qTable[i] << 8;
  for (int k = 1; k < 16; ++k) {
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  }
  return t;
}
constexpr auto kSlices = MakeSlices();

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// `r` is the top-aligned register.
uint32_t SlicedCrc(uint32_t r, const uint8_t* p, size_t n) {
  for (; n >= 16; n -= 16, p += 16) {
    uint32_t a = r ^ LoadBigEndian32(p);
    r = kSlices[15][a >> 24] ^ kSlices[14][(a >> 16) & 0xFF] ^ kSlices[13][(a >> 8) & 0xFF] ^
        kSlices[12][a & 0xFF] ^ kSlices[11][p[4]] ^ kSlices[10][p[5]] ^ kSlices[9][p[6]] ^
        kSlices[8][p[7]] ^ kSlices[7][p[8]] ^ kSlices[6][p[9]] ^ kSlices[5][p[10]] ^
        kSlices[4][p[11]] ^ kSlices[3][p[12]] ^ kSlices[2][p[13]] ^ kSlices[1][p[14]] ^
        kSlices[0][p[15]];
  }
  if (n >= 8) {
    uint32_t a = r ^ LoadBigEndian32(p);
    r = kSlices[7][a >> 24] ^ kSlices[6][(a >> 16) & 0xFF] ^ kSlices[5][(a >> 8) & 0xFF] ^
        kSlices[4][a & 0xFF] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^
        kSlices[0][p[7]];
    n -= 8;
    p += 8;
  }
  for (; n > 0; --n, ++p) r = (r << 8) ^ kSlices[0][(r >> 24) ^ *p];
  return r;
}

#if defined(__x86_64__)

// Carry-less multiplication folds 16 bytes per step (the method of Intel's "Fast CRC Computation
// for Generic Polynomials Using PCLMULQDQ"); a Barrett reduction gives the register.
constexpr uint64_t kPoly32 = 0x1864CFB00ull;

// x^n mod kPoly32.
constexpr uint64_t XPowMod(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= kPoly32;
  }
  return r;
}

// floor(x^64 / kPoly32).
constexpr uint64_t BarrettMu() {
  uint64_t rem = 0;
  uint64_t q = 0;
  for (int bit = 64; bit >= 0; --bit) {
    rem = (rem << 1) | (bit == 64 ? 1 : 0);
    q <<= 1;
    if (rem & (uint64_t{1} << 32)) {
      rem ^= kPoly32;
      q |= 1;
    }
  }
  return q;
}

#define CRC_CLMUL_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

CRC_CLMUL_TARGET inline uint64_t ClMulLow(uint64_t a, uint64_t b) {
  __m128i p = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<int64_t>(a)),
                                   _mm_cvtsi64_si128(static_cast<int64_t>(b)), 0x00);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(p));
}

// 16 bytes as a polynomial with the first bit as x^127.
CRC_CLMUL_TARGET inline __m128i LoadReversed(const uint8_t* at) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

// Folding constants: the high half of a 128-bit lane is multiplied by x^(d+64) mod P and the low
// half by x^d mod P to move the lane d bits further on.
constexpr uint64_t kFold128Hi = XPowMod(192), kFold128Lo = XPowMod(128);
constexpr uint64_t kFold512Hi = XPowMod(576), kFold512Lo = XPowMod(512);
constexpr uint64_t kFold96 = XPowMod(96), kFold64 = XPowMod(64), kBarrettMu = BarrettMu();

CRC_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x01), _mm_clmulepi64_si128(x, k, 0x10));
}

// `n` is a multiple of 16 and at least 16; `r` is the top-aligned register. Four lanes 64 bytes
// apart fold in parallel while 64 bytes remain, so that the multiplier's latency is hidden; then
// one lane goes on 16 bytes at a time.
CRC_CLMUL_TARGET uint32_t FoldedCrc(uint32_t r, const uint8_t* p, size_t n) {
  const __m128i fold128 =
      _mm_set_epi64x(static_cast<int64_t>(kFold128Lo), static_cast<int64_t>(kFold128Hi));
  const __m128i first = _mm_xor_si128(LoadReversed(p), _mm_set_epi32(static_cast<int>(r), 0, 0, 0));
  __m128i x;
  if (n >= 64) {
    const __m128i fold512 =
        _mm_set_epi64x(static_cast<int64_t>(kFold512Lo), static_cast<int64_t>(kFold512Hi));
    __m128i x0 = first, x1 = LoadReversed(p + 16), x2 = LoadReversed(p + 32),
            x3 = LoadReversed(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
      x0 = _mm_xor_si128(Fold(x0, fold512), LoadReversed(p));
      x1 = _mm_xor_si128(Fold(x1, fold512), LoadReversed(p + 16));
      x2 = _mm_xor_si128(Fold(x2, fold512), LoadReversed(p + 32));
      x3 = _mm_xor_si128(Fold(x3, fold512), LoadReversed(p + 48));
    }
    x = _mm_xor_si128(Fold(x0, fold128), x1);
    x = _mm_xor_si128(Fold(x, fold128), x2);
    x = _mm_xor_si128(Fold(x, fold128), x3);
  } else {
    x = first;
    p += 16;
    n -= 16;
  }
  for (; n > 0; p += 16, n -= 16) x = _mm_xor_si128(Fold(x, fold128), LoadReversed(p));
  // The register is X·x^32 mod P: fold 128 to 96 bits, 96 to 64 bits, then Barrett.
  uint64_t hi = static_cast<uint64_t>(_mm_extract_epi64(x, 1));
  uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
  __m128i s = _mm_xor_si128(
      _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<int64_t>(hi)),
                           _mm_cvtsi64_si128(static_cast<int64_t>(kFold96)), 0x00),
      _mm_set_epi64x(static_cast<int64_t>(lo >> 32), static_cast<int64_t>(lo << 32)));
  uint64_t s_hi = static_cast<uint64_t>(_mm_extract_epi64(s, 1));
  uint64_t rem = ClMulLow(s_hi, kFold64) ^ static_cast<uint64_t>(_mm_cvtsi128_si64(s));
  uint64_t quotient = ClMulLow(rem >> 32, kBarrettMu) >> 32;
  return static_cast<uint32_t>(rem ^ ClMulLow(quotient, kPoly32));
}

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") &&
                          __builtin_cpu_supports("sse4.1");
  return has;
}

#undef CRC_CLMUL_TARGET
#endif

}  // namespace

uint32_t CRC24Q(uint32_t crc, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  uint32_t r = crc << 8;
#if defined(__x86_64__)
  // Below a few blocks the table is as fast.
  if (n >= 64 && HasCarrylessMultiply()) {
    size_t folded = n & ~size_t{15};
    r = FoldedCrc(r, p, folded);
    p += folded;
    n -= folded;
  }
#endif
  return SlicedCrc(r, p, n) >> 8;
}

}  // namespace utils
