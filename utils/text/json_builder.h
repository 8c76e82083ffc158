// JSONBuilder: compact text of flat JSON objects on a BytesBuilder, with the rule that turns a
// value into its JSON text.
#ifndef UTILS_TEXT_JSON_BUILDER_H_
#define UTILS_TEXT_JSON_BUILDER_H_

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/core/any.h"
#include "utils/core/format.h"
#include "utils/text/bytes_builder.h"
#include "utils/text/date_text.h"
#include "utils/text/time.h"

namespace utils {

// `s` with backspace, tab, newline, form feed and carriage return written as \b \t \n \f \r, and
// a double quote or backslash preceded by a backslash. Every other character is copied as its
// UTF-8 bytes (other control characters and the solidus included); a byte that does not begin a
// valid UTF-8 character is written as U+FFFD.
std::string EscapeJsonStrSimple(std::string_view s);

// The JSON text of a dynamically typed value, by its kind:
//   empty                      null
//   bool                       true / false
//   integer                    decimal digits
//   float                      fixed point with six decimals; +Inf, -Inf, NaN
//   text                       EscapeJsonStrSimple of it, in double quotes
//   a held Time                "" for the zero time, else DateTimeString of it in double quotes
//   other held object          its Stringer text, else its %v text, in double quotes, unescaped
//   error, bare address        the %v text in double quotes, unescaped
std::string ToJSONValString(const Any& value);
// "" for the zero time, else DateTimeString of `t` in double quotes.
std::string ToJSONValString(const Time& t);

namespace json_internal {

template <typename T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

template <typename T>
inline constexpr bool kIsText =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
    std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;

template <typename T>
inline constexpr bool kNoJsonText = false;

}  // namespace json_internal

// The JSON text of a statically typed value, by its exact type: bool, the integer and floating
// types, texts (std::string, std::string_view, C strings) and std::nullptr_t as above. A type of
// its own does not count as the type it is built on: an enumeration prints its number in double
// quotes, a class with a String() method that text in double quotes (unescaped), and any other
// type that converts to Any prints as that Any.
template <typename T>
std::string ToJSONValString(const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "null";
  } else if constexpr (std::is_floating_point_v<T>) {
    return ToJSONValString(Any(static_cast<double>(value)));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return ToJSONValString(Any(value));
  } else if constexpr (json_internal::kIsText<T>) {
    return ToJSONValString(Any(std::string_view(value)));
  } else if constexpr (std::is_enum_v<T>) {
    return "\"" + ValueText(Any(value)) + "\"";
  } else if constexpr (json_internal::HasString<T>) {
    return "\"" + std::string(value.String()) + "\"";
  } else if constexpr (std::is_constructible_v<Any, const T&>) {
    return ToJSONValString(Any(value));
  } else {
    static_assert(json_internal::kNoJsonText<T>, "no JSON text for this type");
  }
}

// A BytesBuilder (same fields, same copy check) with the writes of a flat JSON object. It keeps
// no state of its own: nesting, separators and the closing brace are the caller's business.
class JSONBuilder : public BytesBuilder {
 public:
  // Appends '{'.
  void ObjectBegin() { WriteByte('{'); }
  // Appends '}'.
  void ObjectEnd() { WriteByte('}'); }
  // Appends ','.
  void Spliter() { WriteByte(','); }

  // Appends "key": (the key byte for byte, not escaped) and ToJSONValString(value). Returns this
  // builder for chained calls.
  template <typename T>
  JSONBuilder& Add(std::string_view key, const T& value) {
    writeKey(key);
    WriteString(ToJSONValString(value));
    return *this;
  }

  // `kvs` alternates key, value, key, value. Writes each pair whose key is text with Add, with a
  // ',' before every pair but the first one it writes; pairs with other keys are skipped. No
  // braces. An odd count raises Failure("kv Pairs 长度必须是双数") before anything is written.
  void AddValues(const Values& kvs);

 private:
  void writeKey(std::string_view key);
};

}  // namespace utils

#endif  // UTILS_TEXT_JSON_BUILDER_H_
