// Where exceptions were raised: hooks on the C++ runtime's entry points (the throw_capture
// library, which a program links when it wants them) record the raw frames of the throwing thread
// for every thrown value, so a crash dump can show the raising function of any exception type, not
// only of those that capture their own stack.
#ifndef PLATFORM_THROW_STACK_H_
#define PLATFORM_THROW_STACK_H_

#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

namespace platform {

// The raw frames (innermost first, starting at the function that threw) recorded when `failure`
// was thrown; empty when it was not thrown on this thread through the runtime's throw entry point
// (made by std::make_exception_ptr, carried over from another thread), when it is older than the
// last few throws of this thread, or when the program does not link the throw_capture library. Turn
// the frames into text with StackFramesText.
std::vector<void*> ThrownStackFrames(const std::exception_ptr& failure);

// Switches the recording on (the default) or off, for the whole process; a benchmark compares
// the cost of one throw with and without it.
void SetThrowCapture(bool on);

// The demangled name of the type of the exception being handled; empty outside a handler.
std::string CurrentExceptionTypeName();

namespace detail {
// Records the frames above `thrower` (the address the throw entry point returns to) for the thrown
// object `object` of type `type`; called by the platform's throw hook. Allocates nothing on a
// thread whose record space exists: always where thread-local storage is static; where the
// platform emulates it (MinGW), once PrepareThrowRecords has run on the thread.
void RecordThrow(void* object, const std::type_info* type, const void* thrower);
// Marks `object` as a new exception object, thrown or not yet: a record of an earlier object at
// the same address no longer matches it. Called by the hook on the runtime's allocation of
// exceptions; allocates nothing.
void RecordAllocation(const void* object);
// Makes the calling thread's record space now, so that no throw has to: where thread-local storage
// is emulated, its first use allocates, and a failed allocation there ends the process, which a
// std::bad_alloc as the thread's first throw would meet. StartThread calls it for each thread it
// starts and InstallFaultHandlers for the main thread; a thread started otherwise gets the space on
// its first throw.
void PrepareThrowRecords();
// Fills `frames` with up to `max` raw return addresses of the calling thread, innermost first;
// returns the count. Allocates nothing.
int CaptureFramesRaw(void** frames, int max);
}  // namespace detail

}  // namespace platform

#endif  // PLATFORM_THROW_STACK_H_
