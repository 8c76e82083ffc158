// Standard error for reports that must get out even when memory is short.
#ifndef UTILS_CORE_ERROR_OUTPUT_H_
#define UTILS_CORE_ERROR_OUTPUT_H_

#include <initializer_list>
#include <string_view>

namespace utils {

// Writes `parts` one after the other on standard error, exactly as they are (the caller ends the
// line), and flushes it. Allocates nothing and never raises, so it serves the reports of failures
// that may be the lack of memory.
void WriteStderr(std::initializer_list<std::string_view> parts) noexcept;

}  // namespace utils

#endif  // UTILS_CORE_ERROR_OUTPUT_H_
