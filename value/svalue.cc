/*
 * Implements value nodes that carry a kind tag plus one payload field per family of kinds. Setters
 * write the tag and the matching payload, and the readers switch on the tag to choose which
 * payload to interpret. Containers hold raw pointers to nodes that live in a shared ValueCache,
 * which AddMember and AddElement reach through the node's back-pointer. NewObject starts such a
 * tree and hands out the handle that keeps the cache alive.
 */
#include "value/svalue.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "basic/escape.h"
#include "basic/number.h"
#include "utils/text/date_text.h"
#include "value/value_format.h"

namespace value {
namespace {

// Copying the bytes avoids the aliasing and alignment trouble of a pointer cast. T has to be the
// type last stored: the four bytes of a float read as a double give a different number.
template <typename T>
T loadSimple(const std::array<uint8_t, 8>& simple) {
  T v;
  std::memcpy(&v, simple.data(), sizeof v);
  return v;
}

template <typename T>
void storeSimple(std::array<uint8_t, 8>& simple, T v) {
  // A float fills only four bytes, so clearing first removes what an earlier eight-byte value left
  // behind.
  simple.fill(0);
  std::memcpy(simple.data(), &v, sizeof v);
}

// Truncation toward zero that is defined for every double.
int64_t truncateToInt64(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double while the largest int64_t is not, so the limit is tested with >=
  // against 2^63. 1e300 therefore gives the maximum.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool isStringKind(ValueType kind) { return kind == KindString || kind == KindEscapedString; }

}  // namespace

void VObject::UnEscapestrs() {
  // A second pass would decode again: a key read as two backslashes and an n becomes one backslash
  // and an n, and would then turn into a line feed.
  if (keysUnescaped) return;
  for (strkv& kv : strkvs) kv.K = basic::ParserEscapeStr(kv.K);
  keysUnescaped = true;
}

int64_t SValue::Int() const {
  switch (DataType) {
    case KindString:
    case KindEscapedString:
      return basic::StrToIntDef(fstrvalue, 0);
    case KindInt:
      return loadSimple<int64_t>(simpleV);
    case KindFloat:
      return truncateToInt64(loadSimple<float>(simpleV));
    case KindDouble:
    case KindDateTime:
      return truncateToInt64(loadSimple<double>(simpleV));
    case KindTrue:
      return 1;
    default:
      return 0;
  }
}

double SValue::Double() const {
  switch (DataType) {
    case KindString:
    case KindEscapedString:
      return basic::StrToFloatDef(fstrvalue, 0);
    case KindInt:
      return static_cast<double>(loadSimple<int64_t>(simpleV));
    case KindFloat:
      return loadSimple<float>(simpleV);
    case KindDouble:
    case KindDateTime:
      return loadSimple<double>(simpleV);
    case KindTrue:
      return 1;
    default:
      return 0;
  }
}

basic::TDateTime SValue::DateTime() const {
  if (isStringKind(DataType)) {
    static constexpr std::string_view kLayouts[] = {"YYYY-MM-DDThh:mm:ssZ", "YYYY-MM-DD hh:mm:ss",
                                                    "YYYY/MM/DD hh:mm:ss"};
    // No four-digit year reaches this instant, so it marks "no match".
    const utils::Time none =
        utils::Time::FromUnix(std::numeric_limits<int64_t>::min(), 0, utils::Location::UTC());
    // The first layout that fits wins, and the text is taken as UTC whatever the local zone is.
    for (const std::string_view layout : kLayouts) {
      const utils::Time t = utils::StrToTimeDef(fstrvalue, layout, utils::Location::UTC(), none);
      if (t != none) return basic::TimeToTDateTime(t);
    }
    return -1;
  }
  // String kinds have returned above, so Double() parses no text here.
  switch (DataType) {
    case KindInt:
    case KindFloat:
    case KindDouble:
    case KindDateTime:
      return Double();
    default:
      return -1;
  }
}

std::string SValue::String() {
  switch (DataType) {
    case KindObject:
    case KindArray:
    case KindBinary: {
      const basic::Bytes text = DataType == KindBinary
                                    ? formatValue(this, kEscapeUtf8, false, basic::Bytes(), 0)
                                    : Value2FormatJson(this, kEscapeUtf8, false, basic::Bytes());
      return std::string(text.begin(), text.end());
    }
    case KindString:
      return fstrvalue;
    case KindEscapedString:
      // Text and kind must change together. If the kind stayed escaped, the next call would decode
      // the plain text again.
      fstrvalue = basic::ParserEscapeStr(fstrvalue);
      DataType = KindString;
      return fstrvalue;
    case KindInt:
      return std::to_string(loadSimple<int64_t>(simpleV));
    case KindFloat:
    case KindDouble:
      // Double() widens a float first, so 0.1f is written as 0.10000000149011612, the shortest
      // text of the widened number.
      return ShortestDecimal(Double());
    case KindDateTime:
      return utils::DateTimeString(basic::ToTime(DateTime()));
    case KindNull:
      return "null";
    case KindTrue:
      return "true";
    case KindFalse:
      return "false";
    default:
      return std::string();
  }
}

// Like the other setters, this leaves payloads of other kinds in place; they are ignored because
// readers go by DataType.
void SValue::SetInt(int64_t v) {
  DataType = KindInt;
  storeSimple(simpleV, v);
}

void SValue::SetFloat(float v) {
  DataType = KindFloat;
  storeSimple(simpleV, v);
}

void SValue::SetDouble(double v) {
  DataType = KindDouble;
  storeSimple(simpleV, v);
}

void SValue::SetDateTime(basic::TDateTime v) {
  DataType = KindDateTime;
  storeSimple(simpleV, v);
}

void SValue::SetString(std::string text) {
  DataType = KindString;
  fstrvalue = std::move(text);
}

void SValue::SetEscapedString(std::string text) {
  DataType = KindEscapedString;
  fstrvalue = std::move(text);
}

void SValue::SetBinary(std::vector<uint8_t> data, uint8_t ext_type) {
  DataType = KindBinary;
  ExtType = ext_type;
  fbinary = std::move(data);
}

void SValue::SetArray() {
  DataType = KindArray;
  // Drops only the pointers; the elements themselves stay in their cache.
  farr.clear();
}

void SValue::SetObject() {
  DataType = KindObject;
  // Keys added later are plain text. With false here, UnEscapestrs would decode them and the
  // formatter would write them without escaping.
  fobject.keysUnescaped = true;
  fobject.strkvs.clear();
  fobject.strkvs.reserve(8);
}

SValue* SValue::AddMember(std::string key) {
  if (DataType != KindObject || ownercache == nullptr) return nullptr;
  SValue* member = ownercache->NewValue();
  // Keys are not compared with those present, so adding the same key twice gives two members.
  fobject.strkvs.push_back(strkv{std::move(key), member});
  return member;
}

SValue* SValue::AddElement() {
  if (DataType != KindArray || ownercache == nullptr) return nullptr;
  SValue* element = ownercache->NewValue();
  farr.push_back(element);
  return element;
}

SValue* ValueCache::NewValue() {
  SValue& v = Value.emplace_back();
  // Without this back-pointer the new node could not get members or elements of its own, since
  // AddMember and AddElement would return null.
  v.ownercache = this;
  return &v;
}

std::shared_ptr<SValue> NewObject() {
  auto cache = std::make_shared<ValueCache>();
  cache->fisroot = true;
  SValue* root = cache->NewValue();
  root->SetObject();
  // The aliasing constructor points at the root but shares ownership of the cache. The ownercache
  // pointers are raw and keep nothing alive, so node pointers dangle once the last handle is gone.
  return std::shared_ptr<SValue>(cache, root);
}

}  // namespace value
