#include "utils/core/failure.h"

#include "platform/platform.h"
#include "utils/core/format.h"

namespace utils {

Failure::Failure(Any value)
    : value_(std::move(value)), text_(ValueText(value_)), stack_(platform::StackTrace(1)) {}

}  // namespace utils
