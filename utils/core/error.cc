#include "utils/core/error.h"

namespace utils {

Error Error::New(std::string text, ErrorKind kind) {
  return Error(std::make_shared<const Payload>(Payload{kind, std::move(text), {}}));
}

Error Error::WithReason(std::string text, std::string reason, ErrorKind kind) {
  return Error(std::make_shared<const Payload>(Payload{kind, std::move(text), std::move(reason)}));
}

const std::string& Error::Text() const {
  static const std::string kNone;
  return payload_ ? payload_->text : kNone;
}

const std::string& Error::Reason() const {
  if (payload_ && !payload_->reason.empty()) return payload_->reason;
  return Text();
}

}  // namespace utils
