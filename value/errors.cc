/*
 * Keeps each error as a function-local static, built on the first call of its function and
 * returned by reference from then on. C++ guarantees that this construction happens once even when
 * threads race for it, so all callers see one object, as comparison by identity requires.
 */
#include "value/errors.h"

namespace value {

const utils::Error& ErrInvalidBsonFormat() {
  static const utils::Error err = utils::Error::New("invalidate bson format");
  return err;
}

const utils::Error& ErrInvalidBsonArrayIndex() {
  static const utils::Error err = utils::Error::New("invalidate bson Array index");
  return err;
}

const utils::Error& ErrBsonDocumentSize() {
  static const utils::Error err = utils::Error::New("BSONDocument size invalidate");
  return err;
}

const utils::Error& ErrMsgpackReadCode() {
  static const utils::Error err = utils::Error::New("msgpack: readCode Error");
  return err;
}

const utils::Error& ErrMsgpackObjectLength() {
  static const utils::Error err = utils::Error::New("msgpack: parse Object length Error");
  return err;
}

const utils::Error& ErrMsgpackInteger() {
  static const utils::Error err = utils::Error::New("msgpack: parse integer error");
  return err;
}

const utils::Error& ErrMsgpackCode() {
  static const utils::Error err = utils::Error::New("msgpack: invalidate msgpack code");
  return err;
}

const utils::Error& ErrMapKeyNotString() {
  static const utils::Error err = utils::Error::New("currently only string can be a map key");
  return err;
}

// The results are dropped because only the construction matters; repeating the call builds nothing
// new. An error function left out of this list would still work, but would be built at its first
// use.
void InitValue() {
  ErrInvalidBsonFormat();
  ErrInvalidBsonArrayIndex();
  ErrBsonDocumentSize();
  ErrMsgpackReadCode();
  ErrMsgpackObjectLength();
  ErrMsgpackInteger();
  ErrMsgpackCode();
  ErrMapKeyNotString();
}

}  // namespace value
