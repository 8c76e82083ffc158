// Fuzzes TryStrToTime: any text either reads as a time of a four-digit year or gives the default.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utils/text/date_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const utils::Time def = utils::Time::FromUnix(-99999999999999, 0, utils::Location::UTC());
  const utils::Time t = utils::TryStrToTime(text, utils::Location::UTC(), def);
  if (t == def) return 0;
  const utils::CivilTime c = t.Civil();
  if (c.year < 0 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 ||
      c.hour > 23 || c.minute > 59 || c.second > 59) {
    std::abort();
  }
  // Every layout starts with the four digits of the year.
  if (size < 4 || c.year != (data[0] - '0') * 1000 + (data[1] - '0') * 100 + (data[2] - '0') * 10 +
                                (data[3] - '0')) {
    std::abort();
  }
  return 0;
}
