// The allocation seam of the tests: a test program that calls these gets an operator new that
// fails where the test says, so that the code's paths for lack of memory run.
#ifndef TESTSUPPORT_ALLOCATION_SEAM_H_
#define TESTSUPPORT_ALLOCATION_SEAM_H_

#include <cstddef>
#include <cstdint>

namespace testsupport {

// After `n` more allocations of the calling thread, every further one of it fails.
void FailThreadAllocationsAfter(int64_t n);
// After `n` more allocations of the calling thread, its next one fails; the ones after succeed.
void FailOneThreadAllocationAfter(int64_t n);
// The calling thread's allocations succeed again.
void StopFailingThreadAllocations();
// How many allocations the calling thread has made.
int64_t ThreadAllocations();

// Allocations of at least `min_size` bytes fail on every thread but the calling one; 0 ends it.
void FailLargeAllocationsElsewhere(size_t min_size);

}  // namespace testsupport

#endif  // TESTSUPPORT_ALLOCATION_SEAM_H_
