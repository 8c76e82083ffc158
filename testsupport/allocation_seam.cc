// The replaced operator new of the allocation seam, and the settings it follows.
#include "testsupport/allocation_seam.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace testsupport {
namespace {

// Allocations the thread may still make before they fail; negative: no limit.
thread_local int64_t allocations_left = -1;
thread_local bool fail_once = false;  // the failure ends the limit
thread_local int64_t allocations_made = 0;
// Allocations of at least this size fail, except on `large_allowed` threads; 0: none fails.
std::atomic<size_t> large_failing{0};
thread_local bool large_allowed = false;

}  // namespace

void FailThreadAllocationsAfter(int64_t n) {
  allocations_left = n;
  fail_once = false;
}

void FailOneThreadAllocationAfter(int64_t n) {
  allocations_left = n;
  fail_once = true;
}

void StopFailingThreadAllocations() { allocations_left = -1; }

int64_t ThreadAllocations() { return allocations_made; }

void FailLargeAllocationsElsewhere(size_t min_size) {
  large_allowed = min_size != 0;
  large_failing = min_size;
}

}  // namespace testsupport

void* operator new(std::size_t size) {
  ++testsupport::allocations_made;
  if (testsupport::allocations_left == 0) {
    if (testsupport::fail_once) testsupport::allocations_left = -1;
    throw std::bad_alloc();
  }
  if (testsupport::allocations_left > 0) --testsupport::allocations_left;
  const size_t large = testsupport::large_failing.load();
  if (large != 0 && size >= large && !testsupport::large_allowed) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Not inlined, so that the compiler does not take the pair for a mismatched new and free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
