// ScopeExit: code that runs when a scope ends, however it ends.
#ifndef UTILS_CORE_SCOPE_EXIT_H_
#define UTILS_CORE_SCOPE_EXIT_H_

#include <utility>

namespace utils {

// Calls `on_exit` when the guard goes out of scope, on return and on unwinding alike:
//   utils::ScopeExit release([&] { flag.store(0); });
// `on_exit` must not raise (it runs in a destructor).
template <typename F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F on_exit) : on_exit_(std::move(on_exit)) {}
  ~ScopeExit() { on_exit_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F on_exit_;
};

}  // namespace utils

#endif  // UTILS_CORE_SCOPE_EXIT_H_
