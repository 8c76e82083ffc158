// Fuzzes printf-style formatting.
//
// The input's first byte gives the number of arguments (0 to 7), the next bytes their kinds and
// values; the rest is the format. The arguments live in a heap block of exactly their number, so
// a read past them is caught by the address sanitizer. Formatting never fails, a format without a
// verb prints itself (plus the surplus note when there are arguments), print-line ends in a line
// end, and printing without a format gives each argument's default text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "utils/core/error.h"
#include "utils/core/format.h"

namespace {

struct Cursor {
  const uint8_t* data;
  size_t size;
  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  template <typename T>
  T number() {
    uint8_t raw[sizeof(T)] = {};
    for (auto& b : raw) b = byte();
    T v;
    std::memcpy(&v, raw, sizeof v);
    return v;
  }
  std::string text() {
    const size_t n = std::min<size_t>(byte() % 16, size);
    std::string t(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return t;
  }
};

struct Thing {
  int v = 3;
  std::string String() const { return "thing"; }
};

utils::Any argument(Cursor& in) {
  switch (in.byte() % 10) {
    case 0:
      return utils::Any();
    case 1:
      return utils::Any(in.byte() % 2 == 1);
    case 2:
      return utils::Any(in.number<int64_t>());
    case 3:
      return utils::Any(in.number<uint64_t>());
    case 4:
      return utils::Any(in.number<double>());
    case 5:
      return utils::Any(in.text());
    case 6:
      return utils::Any(utils::Error::New(in.text()));
    case 7:
      return utils::Any(std::make_shared<Thing>());
    case 8:
      return utils::Any(static_cast<const void*>(&in));
    default:
      return utils::Any(in.number<float>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in{data, size};
  const size_t n = in.byte() % 8;
  std::unique_ptr<utils::Any[]> args(new utils::Any[n]);
  for (size_t i = 0; i < n; ++i) args[i] = argument(in);
  const std::span<const utils::Any> values(args.get(), n);
  const std::string_view format(reinterpret_cast<const char*>(in.data), in.size);

  const std::string out = utils::SprintfValues(format, values);
  if (format.find('%') == std::string_view::npos) {
    check(out.starts_with(format));
    check(n == 0 ? out == format : out.substr(format.size()).starts_with("%!(EXTRA "));
  }
  const std::string line = utils::SprintlnValues(values);
  check(!line.empty() && line.back() == '\n');
  const std::string plain = utils::SprintValues(values);
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string one = utils::ValueText(values[i]);
    const size_t found = plain.find(one, at);
    check(found != std::string::npos);
    at = found + one.size();
  }
  return 0;
}
