// SValue: one node of a JSON-like value tree, with accessors that read it as a number, a
// day-count date-time or text.
#ifndef VALUE_SVALUE_H_
#define VALUE_SVALUE_H_

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "basic/day_count.h"

namespace value {

// The kind of an SValue and where its payload is.
enum ValueType : uint8_t {
  KindObject = 0,         // fobject
  KindArray = 1,          // farr
  KindString = 2,         // fstrvalue, plain text
  KindEscapedString = 3,  // fstrvalue, still in the escaped form it was read in
  KindInt = 4,            // simpleV: 64-bit signed integer
  KindFloat = 5,          // simpleV: 32-bit float in the first four bytes
  KindDouble = 6,         // simpleV: 64-bit float
  KindDateTime = 7,       // simpleV: 64-bit float, a TDateTime day count
  KindBinary = 8,         // fbinary; ExtType kBinaryObjectId, kBinaryDecimal128 or other
  // Code 9 has no meaning here.
  KindNull = 10,
  KindTrue = 11,
  KindFalse = 12,
};

// ExtType of binary values: an object id of 12 bytes and a 128-bit decimal of 16 bytes (the BSON
// element type numbers of those kinds); any other ExtType is plain binary.
inline constexpr uint8_t kBinaryObjectId = 7;
inline constexpr uint8_t kBinaryDecimal128 = 19;

struct SValue;
struct ValueCache;

// One member of an object.
struct strkv {
  std::string K;  // the key
  SValue* V;      // the member's value; never null
};

// The members of an object, in order.
struct VObject {
  // True when the keys are plain text; false while they are still in the escaped form they were
  // read in.
  bool keysUnescaped = false;
  std::vector<strkv> strkvs;

  // Unescapes every key (UnEscapeStr) unless that was done; then sets keysUnescaped.
  void UnEscapestrs();
};

// A node of a value tree. Values belong to the ValueCache that allocated them (`ownercache`);
// members and elements refer to values of the same cache.
//
// Values are not locked, and reading may change one (String turns an escaped string into a plain
// one; the formatter unescapes object keys in escape mode 0): a tree must not be read from two
// threads at once.
struct SValue {
  ValueType DataType = KindNull;
  uint8_t ExtType = 0;
  VObject fobject;
  ValueCache* ownercache = nullptr;
  std::array<uint8_t, 8> simpleV{};
  std::string fstrvalue;
  std::vector<uint8_t> fbinary;
  std::vector<SValue*> farr;  // an element may be null (absent)

  // The value as a 64-bit integer: the text read by StrToIntDef (default 0) for strings, the
  // number for integers, floats and doubles truncated toward zero (NaN gives 0, values beyond
  // the range the nearest limit), 1 for true, 0 otherwise.
  int64_t Int() const;
  // The value as a 64-bit float: the text read by StrToFloatDef (default 0) for strings, the
  // number for numeric kinds, 1 for true, 0 otherwise.
  double Double() const;
  // The value as a day count: strings are read in UTC as "YYYY-MM-DDThh:mm:ssZ",
  // "YYYY-MM-DD hh:mm:ss" or "YYYY/MM/DD hh:mm:ss" (the first that matches) and converted by
  // TimeToTDateTime, or -1 when none matches; numeric kinds give Double(); other kinds -1.
  basic::TDateTime DateTime() const;
  // The value as text: indented JSON (escape mode 2, date-times as text) for objects and arrays;
  // the text of strings (an escaped string is unescaped and becomes a plain string in place);
  // decimal numbers, floats in their shortest plain form; date-times as "YYYY-MM-DD hh:mm:ss"
  // local time; binary values as the formatter writes them; "null", "true", "false"; an unknown
  // kind gives "".
  std::string String();

  // Setters: each sets the kind and its payload.
  void SetNull() { DataType = KindNull; }
  void SetBool(bool v) { DataType = v ? KindTrue : KindFalse; }
  void SetInt(int64_t v);
  void SetFloat(float v);
  void SetDouble(double v);
  void SetDateTime(basic::TDateTime v);
  void SetString(std::string text);
  // Text still in escaped form, unescaped on first use.
  void SetEscapedString(std::string text);
  void SetBinary(std::vector<uint8_t> data, uint8_t ext_type);
  // An empty array.
  void SetArray();
  // An empty object with room for 8 members whose keys will be given as plain text.
  void SetObject();

  // For an object of a cache: appends a member with a new null value from the same cache and
  // returns that value. Null when this is not an object or belongs to no cache.
  SValue* AddMember(std::string key);
  // For an array of a cache: appends a new null element from the same cache and returns it.
  // Null when this is not an array or belongs to no cache.
  SValue* AddElement();
};

// The block values are allocated from. The values keep their addresses as the block grows
// (members and elements refer to them), hence a deque.
struct ValueCache {
  bool fisroot = false;
  std::deque<SValue> Value;

  // A new null value owned by this cache.
  SValue* NewValue();
};

// A new empty object, the first value of a fresh root ValueCache, with room for 8 members. The
// returned handle keeps the whole cache, and so every value made from it, alive.
std::shared_ptr<SValue> NewObject();

}  // namespace value

#endif  // VALUE_SVALUE_H_
