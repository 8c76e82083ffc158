#include "utils/core/failure.h"

#include <cstdio>

#include "platform/platform.h"
#include "utils/core/format.h"

namespace utils {

Failure::Failure(Any value)
    : value_(std::move(value)), text_(ValueText(value_)), stack_(platform::StackTrace(1)) {}

void WriteErrorLine(std::initializer_list<const char*> parts) noexcept {
  for (const char* part : parts) std::fputs(part, stderr);
  std::fputs("\n", stderr);
}

}  // namespace utils
