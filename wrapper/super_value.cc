/*
 * Wraps structured values for text output and lazily creates the one wrapper shared by the
 * process.
 */
#include "wrapper/super_value.h"

namespace wrapper {

std::string SuperValue::String() const { return val != nullptr ? val->String() : std::string(); }

std::shared_ptr<SuperValue> NewSVObject() {
  auto wrapped = std::make_shared<SuperValue>();
  wrapped->val = value::NewObject();
  return wrapped;
}

const std::shared_ptr<SuperValue>& ProcessSuperValue() {
  // Initialised on the first call only, so repeated InitWrapper calls keep the same object.
  static const std::shared_ptr<SuperValue> process_value = NewSVObject();
  return process_value;
}

void InitWrapper() { ProcessSuperValue(); }

}  // namespace wrapper
