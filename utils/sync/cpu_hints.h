// Hints to the processor for busy paths: CpuRelax, the body of a spin-wait; PrefetchForWrite,
// fetching memory that will be written soon.
#ifndef UTILS_SYNC_CPU_HINTS_H_
#define UTILS_SYNC_CPU_HINTS_H_

#include <cstddef>

namespace utils {

// Tells the processor that the caller spins waiting for another thread, so that it spares the
// sibling hyper-thread and the memory bus for a few dozen cycles.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Starts fetching the `size` bytes at `p` into the cache, ready to be written, and returns at
// once.
inline void PrefetchForWrite(const void* p, size_t size) {
  const auto* bytes = static_cast<const char*>(p);
  for (size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(bytes + offset, 1);
}

}  // namespace utils

#endif  // UTILS_SYNC_CPU_HINTS_H_
