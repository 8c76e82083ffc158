// Fuzzes the NMEA sentence collector and the sentence parser.
//
// The input is fed to one decoder whole and to another in pieces cut at points taken from the
// input itself; both must hand out the same sentences, each of the collector's form. The input
// is also parsed as one sentence, and every sentence handed out is parsed and converted; the
// parser's checksum verdict must agree with CheckValid.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gis/nmea.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool isPrintable(char c) { return c >= 0x20 && c <= 0x7E; }

// Parses and converts `text` with every getter; returns the parser's result.
int parseAll(std::string_view text, gis::NMEA& n) {
  const int r = n.ParseText(text);
  check(r == 0 || r == -1);
  if (r == 0) {
    check(n.Text.size() >= 6 && n.Text[0] == '$' && n.CheckSum.size() == 2);
    n.GetPosi();
    n.GetPosiBLH();
    n.GetCECF();
  }
  return r;
}

std::vector<std::string> collect(gis::NmeaDecoder& d, std::span<const uint8_t> data,
                                 std::span<const uint8_t> cuts) {
  std::vector<std::string> out;
  d.OnNmea = [&](gis::NmeaDecoder& dec, std::string_view s) {
    check(&dec == &d && dec.cache.View() == s);
    check(s.size() >= 4 && s.size() <= static_cast<size_t>(gis::NmeaMaxSentenceLen));
    check(s[0] == '$' && s[s.size() - 3] == '*');
    for (char c : s) check(isPrintable(c));
    gis::NMEA n;
    const int r = parseAll(s, n);
    // Blanks at either end are trimmed by the parser and change what it checks.
    if (r == 0 && s.back() != ' ' && s[s.size() - 2] != ' ') check(n.Valid == dec.CheckValid());
    out.emplace_back(s);
  };
  size_t at = 0;
  for (uint8_t cut : cuts) {
    const size_t n = std::min<size_t>(cut, data.size() - at);
    d.InputBuf(data.subspan(at, n));
    at += n;
    check(d.cache.Len() <= gis::NmeaMaxSentenceLen);
  }
  for (; at < data.size(); ++at) d.InputByte(data[at]);
  d.OnNmea = nullptr;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> all(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  gis::NMEA single;
  parseAll(text, single);
  gis::HexToInt(text);

  gis::NmeaDecoder whole;
  const std::vector<std::string> a = collect(whole, all, {});
  // Piece lengths: the first bytes of the input, up to 16 of them.
  gis::NmeaDecoder pieces;
  const std::vector<std::string> b = collect(pieces, all, all.first(std::min<size_t>(size, 16)));
  check(a == b);
  check(whole.cache.View() == pieces.cache.View());
  check(whole.CheckValid() == pieces.CheckValid());
  return 0;
}
