#include "utils/core/error.h"

namespace utils {

const std::string& Error::Text() const {
  static const std::string kNone;
  return text_ ? *text_ : kNone;
}

}  // namespace utils
