#include "platform/throw_stack.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace platform {
namespace {

constexpr int kMaxFrames = 64;
// Throws remembered per thread: a failure is usually dumped right after its own throw, but a
// destructor run during unwinding may throw and catch on its own meanwhile.
constexpr int kRemembered = 4;

struct ThrowRecord {
  const void* object;
  const std::type_info* type;
  uint64_t stamp;  // the object's allocation stamp when it was thrown
  int count;
  void* frames[kMaxFrames];
};

// Trivially destructible, so it needs no clean-up when the thread ends.
struct ThrowRecords {
  ThrowRecord ring[kRemembered];
  unsigned next;
};

thread_local ThrowRecords records;

// The stamps of exception objects, by their address: each allocation of one gets a new stamp
// (process-wide), so a record whose stamp differs is of an older object at the same address. A
// slot shared by two addresses only loses a record, never matches a wrong one.
constexpr int kStampSlotBits = 12;
std::atomic<uint64_t> allocationStamps[size_t{1} << kStampSlotBits];
std::atomic<uint64_t> lastStamp{0};

std::atomic<uint64_t>& StampOf(const void* object) {
  // A multiplicative hash: allocators that keep each size in a region of its own give addresses
  // that differ in their high bits only, which must pick different slots too.
  const uint64_t mixed =
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)) * uint64_t{0x9E3779B97F4A7C15};
  return allocationStamps[mixed >> (64 - kStampSlotBits)];
}

std::atomic<bool>& captureOn() {
  static std::atomic<bool> on{true};
  return on;
}

// The thrown object an exception_ptr refers to. In the C++ runtime of GCC (on Linux and under
// MinGW alike) an exception_ptr is exactly the pointer to the thrown object that the throw entry
// point received.
const void* ThrownObject(const std::exception_ptr& failure) {
#ifdef __GLIBCXX__
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&failure), sizeof object);
  return object;
#else
  (void)failure;
  return nullptr;
#endif
}

}  // namespace

void detail::RecordThrow(void* object, const std::type_info* type, const void* thrower) {
  if (!captureOn().load(std::memory_order_relaxed)) return;
  ThrowRecords& mine = records;
  ThrowRecord& slot = mine.ring[mine.next % kRemembered];
  ++mine.next;
  slot.object = nullptr;
  void* frames[kMaxFrames];
  int count = CaptureFramesRaw(frames, kMaxFrames);
  // The frames before the thrower's are the hook's own.
  int first = 0;
  while (first < count && frames[first] != thrower) ++first;
  if (first == count) first = std::min(count, 2);
  slot.count = count - first;
  std::copy(frames + first, frames + count, slot.frames);
  slot.type = type;
  slot.stamp = StampOf(object).load(std::memory_order_acquire);
  slot.object = object;
}

void detail::RecordAllocation(const void* object) {
  StampOf(object).store(lastStamp.fetch_add(1, std::memory_order_relaxed) + 1,
                        std::memory_order_release);
}

void detail::PrepareThrowRecords() {
  // A read through the thread's own record space: with emulated thread-local storage this is the
  // call that makes it.
  (void)*static_cast<volatile unsigned*>(&records.next);
}

std::vector<void*> ThrownStackFrames(const std::exception_ptr& failure) {
  const void* object = ThrownObject(failure);
  if (object == nullptr) return {};
    // The address of a freed exception may serve a later one: the type must match too.
#ifdef __GLIBCXX__
  const std::type_info* type = failure.__cxa_exception_type();
#else
  const std::type_info* type = nullptr;
#endif
  const ThrowRecords& mine = records;
  for (int i = 1; i <= kRemembered; ++i) {
    const ThrowRecord& slot = mine.ring[(mine.next - static_cast<unsigned>(i)) % kRemembered];
    if (slot.object == object && slot.type != nullptr && type != nullptr && *slot.type == *type &&
        slot.stamp == StampOf(object).load(std::memory_order_acquire))
      return std::vector<void*>(slot.frames, slot.frames + slot.count);
  }
  return {};
}

void SetThrowCapture(bool on) { captureOn().store(on, std::memory_order_relaxed); }

std::string CurrentExceptionTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "";
  int status = 0;
  char* plain = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && plain != nullptr ? plain : type->name();
  std::free(plain);
  return name;
}

}  // namespace platform
