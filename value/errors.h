// The error values of the value readers, and the module's start-up.
#ifndef VALUE_ERRORS_H_
#define VALUE_ERRORS_H_

#include "utils/core/error.h"

namespace value {

// Makes the error values below; the process start-up calls it once, after the basic module's
// start-up. Errors compare by identity, so each is one process-wide value.
void InitValue();

const utils::Error& ErrInvalidBsonFormat();      // "invalidate bson format"
const utils::Error& ErrInvalidBsonArrayIndex();  // "invalidate bson Array index"
const utils::Error& ErrBsonDocumentSize();       // "BSONDocument size invalidate"
const utils::Error& ErrMsgpackReadCode();        // "msgpack: readCode Error"
const utils::Error& ErrMsgpackObjectLength();    // "msgpack: parse Object length Error"
const utils::Error& ErrMsgpackInteger();         // "msgpack: parse integer error"
const utils::Error& ErrMsgpackCode();            // "msgpack: invalidate msgpack code"
const utils::Error& ErrMapKeyNotString();        // "currently only string can be a map key"

}  // namespace value

#endif  // VALUE_ERRORS_H_
