// printf-style text with the verbs %v %s %d %q %p %x %X %o %b %c %U %t %T %e %E %f %F %g %G %%,
// the flags "+- #0", width and precision (both may be "*"). Numbers are printed exactly and
// independently of any locale. A verb that does not fit its value prints "%!verb(type=value)",
// a missing value "%!verb(MISSING)", surplus values "%!(EXTRA type=value, ...)".
#ifndef UTILS_CORE_FORMAT_H_
#define UTILS_CORE_FORMAT_H_

#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/core/any.h"

namespace utils {

using Values = std::vector<Any>;

// The values of one call, seen in place: a braced list ({"n=", 5}, whose values live until the end
// of the full-expression that makes the call) or a Values. For parameters, so that a call with a
// braced list allocates nothing.
class ValuesView {
 public:
  ValuesView() = default;
  ValuesView(std::initializer_list<Any> values) : values_(values.begin(), values.size()) {}
  ValuesView(const Values& values) : values_(values) {}

  operator std::span<const Any>() const { return values_; }
  const Any* begin() const { return values_.data(); }
  const Any* end() const { return values_.data() + values_.size(); }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const Any& operator[](size_t i) const { return values_[i]; }

 private:
  std::span<const Any> values_;
};

std::string SprintfValues(std::string_view format, std::span<const Any> values);
// Print without a format: the values' default texts, with one blank between two neighbouring
// values only when neither of them is text.
std::string SprintValues(std::span<const Any> values);
// As SprintfValues and SprintValues, appending the text to `out` (whose room is reused).
void AppendSprintfValues(std::string& out, std::string_view format, std::span<const Any> values);
void AppendSprintValues(std::string& out, std::span<const Any> values);
// Print-line: the values separated by one blank, then a line end.
std::string SprintlnValues(std::span<const Any> values);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const Any values[] = {Any(args)..., Any()};
  return SprintfValues(format, std::span<const Any>(values, sizeof...(Args)));
}
template <typename... Args>
std::string Sprint(const Args&... args) {
  const Any values[] = {Any(args)..., Any()};
  return SprintValues(std::span<const Any>(values, sizeof...(Args)));
}
template <typename... Args>
std::string Sprintln(const Args&... args) {
  const Any values[] = {Any(args)..., Any()};
  return SprintlnValues(std::span<const Any>(values, sizeof...(Args)));
}
template <typename... Args>
void Fprintf(std::ostream& out, std::string_view format, const Args&... args) {
  out << Sprintf(format, args...);
}

// An Error whose text is the formatted values.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error::New(Sprintf(format, args...));
}
// The same, of the kind `kind`.
template <typename... Args>
Error Errorf(ErrorKind kind, std::string_view format, const Args&... args) {
  return Error::New(Sprintf(format, args...), kind);
}

// The default text of one value (what %v prints).
std::string ValueText(const Any& value);

// `text` with every character that is not printable (control characters, invalid UTF-8 bytes)
// escaped as %q shows it (ESC as \x1b), so that it never reaches a terminal raw; printable text,
// quotes and backslashes included, keeps its bytes. No quotes around it.
std::string EscapeControls(std::string_view text);

}  // namespace utils

#endif  // UTILS_CORE_FORMAT_H_
