// Standard error for reports that must get out even when memory is short (see error_output.h).
#include "utils/core/error_output.h"

#include <cstdio>

namespace utils {

void WriteStderr(std::initializer_list<std::string_view> parts) noexcept {
  for (const std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stderr);
  std::fflush(stderr);
}

}  // namespace utils
