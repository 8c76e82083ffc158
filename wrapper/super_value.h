// SuperValue: the wrapper of one structured value.
#ifndef WRAPPER_SUPER_VALUE_H_
#define WRAPPER_SUPER_VALUE_H_

#include <memory>
#include <string>

#include "utils/core/any.h"
#include "value/svalue.h"

namespace wrapper {

class SuperValue : public utils::Stringer {
 public:
  std::shared_ptr<value::SValue> val;

  // The String text of val.
  std::string String() const override;
};

// A SuperValue wrapping a new empty object value.
std::shared_ptr<SuperValue> NewSVObject();

// The process-wide SuperValue, made by InitWrapper.
const std::shared_ptr<SuperValue>& ProcessSuperValue();

// The module's start-up, called once after value::InitValue: makes the process-wide SuperValue.
void InitWrapper();

}  // namespace wrapper

#endif  // WRAPPER_SUPER_VALUE_H_
