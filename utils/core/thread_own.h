// ThreadOwn<T>: the calling thread's own T, for per-thread caches.
#ifndef UTILS_CORE_THREAD_OWN_H_
#define UTILS_CORE_THREAD_OWN_H_

#include "platform/platform.h"

namespace utils {

// The calling thread's T (one per thread and type), made on first use and destroyed when the
// thread ends (the main thread's lives until the process ends). The object lives on the heap and
// only a pointer is thread-local, so its destruction does not depend on the thread's own storage,
// which some platforms release first.
template <typename T>
T& ThreadOwn() {
  thread_local T* own = nullptr;
  if (own == nullptr) {
    own = new T();
    platform::AtThreadExit([](void* object) { delete static_cast<T*>(object); }, own);
  }
  return *own;
}

}  // namespace utils

#endif  // UTILS_CORE_THREAD_OWN_H_
