// The hooks of the throw_capture library: every exception object the C++ runtime allocates, and
// every throw, pass here first, so that platform::ThrownStackFrames knows where each value was
// thrown. Linking this library is the program's choice: the hooks cost a stack walk per throw.
#include <cstddef>
#include <cstdlib>
#include <typeinfo>

#include "platform/throw_stack.h"

#if defined(PLATFORM_WRAPPED_THROW)
// Where programs carry the C++ runtime (Windows; Linux programs linked with -static-libstdc++),
// they are linked with --wrap for both entry points, so the runtime library's own calls come here
// too.
extern "C" {
void* __real___cxa_allocate_exception(size_t size) noexcept;
void* __wrap___cxa_allocate_exception(size_t size) noexcept {
  void* object = __real___cxa_allocate_exception(size);
  platform::detail::RecordAllocation(object);
  return object;
}
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));
[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  platform::detail::RecordThrow(object, type,
                                __builtin_extract_return_addr(__builtin_return_address(0)));
  __real___cxa_throw(object, type, destroy);
}
}
#else
#include <dlfcn.h>

// With the shared C++ runtime, the entry points are defined here in front of the runtime
// library's own: each records, then hands over to the next definition (the runtime's, or a
// sanitizer's wrapper of it). Shared libraries come here too, as the runtime library calls its
// entry points through the symbol table.
namespace __cxxabiv1 {
extern "C" void* __cxa_allocate_exception(size_t size) noexcept {
  using AllocateFn = void* (*)(size_t);
  static const AllocateFn next =
      reinterpret_cast<AllocateFn>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  if (next == nullptr) std::abort();
  void* object = next(size);
  platform::detail::RecordAllocation(object);
  return object;
}
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));
  static const ThrowFn next = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (next == nullptr) std::abort();
  platform::detail::RecordThrow(object, type,
                                __builtin_extract_return_addr(__builtin_return_address(0)));
  next(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
#endif
