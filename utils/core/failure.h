// Failure: an unrecoverable fault inside a unit of work, raised as an exception and caught by the
// crash handler or by the routine that documents catching it.
#ifndef UTILS_CORE_FAILURE_H_
#define UTILS_CORE_FAILURE_H_

#include <exception>
#include <string>

#include "utils/core/any.h"

namespace utils {

class Failure : public std::exception {
 public:
  // Captures the calling thread's stack at the point where the failure is made.
  explicit Failure(Any value);

  const Any& value() const { return value_; }
  // The stack trace of the thread that raised the failure, taken where it was raised.
  const std::string& stack() const { return stack_; }
  // The failure value as text.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Any value_;
  std::string text_;
  std::string stack_;
};

}  // namespace utils

#endif  // UTILS_CORE_FAILURE_H_
