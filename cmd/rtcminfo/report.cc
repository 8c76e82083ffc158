/*
 * Renders one surveyed input as a readable block or as one line of JSON. Both forms read the same
 * survey, but for a source table they return early with its mounts instead. Strings taken from the
 * input, the table or an error pass through EscapeText, and in JSON they are quoted after that.
 * Nested JSON is built as strings and spliced in unquoted, so a piece must be complete, valid JSON
 * by the time it is handed to member().
 */
#include "cmd/rtcminfo/report.h"

#include "gnss/msm.h"
#include "utils/core/format.h"
#include "utils/core/utf8.h"
#include "utils/text/json_builder.h"

namespace rtcminfo {
namespace {

// The length of the valid UTF-8 character of two or more bytes at the front of `s` that is not a
// C1 control character (U+0080..U+009F), or 0.
size_t utf8Length(std::string_view s) {
  // The smallest character accepted is U+00A0: C2 A0 decodes to 0xA0 and gives 2, while C2 85
  // decodes to 0x85 and gives 0, so the caller escapes its bytes one by one.
  const utils::Utf8Char c = utils::DecodeUtf8(s);
  return c.valid && c.size > 1 && c.rune > 0x9F ? c.size : 0;
}

// The numbers joined by `separator`; "-" for none when `noneText`.
std::string listText(const std::vector<int>& numbers, const char* separator,
                     bool noneText = false) {
  // Without `noneText` an empty list gives an empty string, which the JSON callers need: their
  // brackets then make [].
  if (numbers.empty() && noneText) return "-";
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += separator;
    text += std::to_string(numbers[i]);
  }
  return text;
}

// The order is fixed whatever the order of arrival: a station that sent 1006 before 1005 still
// lists 1005,1006.
std::vector<int> stationTypes(const StationEntry& entry) {
  std::vector<int> types;
  if (entry.seen1005) types.push_back(1005);
  if (entry.seen1006) types.push_back(1006);
  return types;
}

// Escaping comes first and quoting second: byte 07 becomes the four characters \x07, then \\x07 in
// the JSON, which a JSON reader decodes to the text that TextReport prints. Swapped, EscapeText
// would double the backslashes of the quoting.
std::string jsonText(std::string_view text) { return utils::ToJSONValString(EscapeText(text)); }

// `degrees` changes only `a` and `b`; `c` is in metres either way. A step of 1e-9 degree of
// latitude is about 0.1 mm on the ground, the same resolution as the metres.
std::string jsonTriple(double a, double b, double c, bool degrees) {
  // Degrees to 9 decimals, metres to 4, as extract prints them.
  return degrees ? utils::Sprintf("[%.9f,%.9f,%.4f]", a, b, c)
                 : utils::Sprintf("[%.4f,%.4f,%.4f]", a, b, c);
}

// Adds a member whose value is already JSON: `raw` goes out as it stands, so callers quote strings
// and close brackets themselves. The separator is written first, so this cannot add an object's
// first member.
void member(utils::JSONBuilder& json, std::string_view key, std::string_view raw) {
  json.Spliter();
  json.WriteString(utils::ToJSONValString(key));
  json.WriteByte(':');
  json.WriteString(raw);
}

std::string stationJson(const StationEntry& e) {
  const gnss::GnssStation& s = e.station;
  utils::JSONBuilder json;
  json.ObjectBegin();
  json.Add("id", s.StationId);
  member(json, "types", "[" + listText(stationTypes(e), ",") + "]");
  json.Spliter();
  json.Add("itrf", s.Itrf);
  // Four flags share one number: a NaviIndicator of 13 is binary 1101 and gives gps 1, glonass 1,
  // galileo 0, reference_station 1.
  member(json, "indicators",
         utils::Sprintf(R"({"gps":%d,"glonass":%d,"galileo":%d,"reference_station":%d,)"
                        R"("oscillator":%d,"quarter_cycle":%d})",
                        (s.NaviIndicator >> 3) & 1, (s.NaviIndicator >> 2) & 1,
                        (s.NaviIndicator >> 1) & 1, s.NaviIndicator & 1, s.OscillatorIndicator,
                        s.QuarterCycleIndicator));
  member(json, "ecef", jsonTriple(s.Pos[0], s.Pos[1], s.Pos[2], false));
  member(json, "llh", jsonTriple(e.llh.lat, e.llh.lng, e.llh.h, true));
  if (e.hasHeight) {
    member(json, "antenna_height", utils::Sprintf("%.4f", e.antennaHeight));
    member(json, "marker_ecef", jsonTriple(e.marker.x, e.marker.y, e.marker.z, false));
    member(json, "marker_llh", jsonTriple(e.markerLlh.lat, e.markerLlh.lng, e.markerLlh.h, true));
  } else {
    // The keys stay, as null, when there is no height, so every station object has the same
    // members.
    member(json, "antenna_height", "null");
    member(json, "marker_ecef", "null");
    member(json, "marker_llh", "null");
  }
  json.Spliter();
  json.Add("count", e.count);
  json.Spliter();
  json.Add("first_offset", e.firstOffset);
  json.Spliter();
  json.Add("last_offset", e.lastOffset);
  json.ObjectEnd();
  return json.String();
}

// {"GPS":VALUE,...} over the constellations whose MSM messages were seen.
template <typename ValueText>
std::string perConstellation(const InputSurvey& survey, ValueText valueText) {
  std::string text = "{";
  for (int i = 0; i < gnss::kConstellationCount; ++i) {
    const MsmSummary& m = survey.msm()[i];
    // Constellations without messages are skipped, so the index cannot tell whether a comma is
    // due; text longer than its opening brace can. When none was seen the result is {}.
    if (m.count == 0) continue;
    if (text.size() > 1) text += ',';
    text += utils::ToJSONValString(gnss::ConstellationName(static_cast<gnss::Constellation>(i)));
    text += ':';
    text += valueText(m);
  }
  return text + "}";
}

// {"mount":...,"identifier":...,"format":...,"systems":...,"latitude":N,"longitude":N} and, for a
// visited mount, "station" (null when it gave none), "distance_m" and "error".
std::string mountJson(const MountReport& m) {
  const stream::SourceTableEntry& e = m.entry;
  // The object is left open here: the parts added below bring their own leading comma, and the
  // return closes it. %.9g keeps nine significant digits, so 39.608600386 shows as 39.6086004.
  std::string text = utils::Sprintf(
      R"({"mount":%s,"identifier":%s,"format":%s,"systems":%s,"latitude":%.9g,"longitude":%.9g)",
      jsonText(e.mount), jsonText(e.identifier), jsonText(e.format), jsonText(e.nav_system),
      e.latitude, e.longitude);
  if (m.visited) {
    // A visit without a station still writes both keys, as null; a mount that was not visited
    // lacks them.
    text += m.hasStation ? utils::Sprintf(R"(,"station":%s,"distance_m":%.1f)",
                                          stationJson(m.station), m.distance)
                         : R"(,"station":null,"distance_m":null)";
    if (m.err) text += R"(,"error":)" + jsonText(m.err.Text());
  }
  return text + "}";
}

std::string sourceTableText(const InputReport& report) {
  std::string out = report.mounts.empty() ? "  source table none\n" : "  source table\n";
  for (const MountReport& m : report.mounts) {
    const stream::SourceTableEntry& e = m.entry;
    out += utils::Sprintf(
        "    mount %s  identifier \"%s\"  format \"%s\"  systems \"%s\"  lat %.9g  lon %.9g\n",
        EscapeText(e.mount), EscapeText(e.identifier), EscapeText(e.format),
        EscapeText(e.nav_system), e.latitude, e.longitude);
    if (m.err) out += "      error " + EscapeText(m.err.Text()) + "\n";
    // A mount without a station ends here, visited or not, so its error has to be added before
    // this test.
    if (!m.hasStation) continue;
    const gnss::GnssStation& st = m.station.station;
    out += utils::Sprintf(
        "      station %d  arp xyz %.4f %.4f %.4f  blh %.9f %.9f %.4f\n"
        "      distance %.1f m (horizontal, from the table's latitude and longitude)\n",
        st.StationId, st.Pos[0], st.Pos[1], st.Pos[2], m.station.llh.lat, m.station.llh.lng,
        m.station.llh.h, m.distance);
  }
  return out;
}

}  // namespace

// Each branch consumes at least one byte, so the loop ends. Doubling the backslash keeps the
// result unambiguous: the four typed characters \x07 become \\x07, while the single byte 07
// becomes \x07.
std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Unsigned, because plain char may be signed, and bytes from 0x80 up would then be negative
    // and fail the `c >= 0x80` test.
    auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A valid character is copied whole. Otherwise one byte is escaped and decoding restarts at
    // the next, so FF followed by é gives \xFF and then é intact.
    if (size_t n = c >= 0x80 ? utf8Length(text.substr(i)) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    out += utils::Sprintf("\\x%02X", c);
    ++i;
  }
  return out;
}

std::string JsonReport(const InputReport& report) {
  // Dereferenced before the source table branch, so `survey` must be set even for a report that
  // takes nothing from it.
  const InputSurvey& s = *report.survey;
  utils::JSONBuilder json;
  json.ObjectBegin();
  json.WriteString("\"input\":");
  json.WriteString(jsonText(report.input));
  // An error does not end the report: whatever the survey or the table holds still follows.
  if (report.err) member(json, "error", jsonText(report.err.Text()));
  if (report.sourceTable) {
    std::string mounts = "[";
    for (const MountReport& m : report.mounts) {
      if (mounts.size() > 1) mounts += ',';
      mounts += mountJson(m);
    }
    member(json, "source_table", mounts + "]");
    json.ObjectEnd();
    json.WriteByte('\n');
    return json.String();
  }
  json.Spliter();
  json.Add("bytes", s.bytes());
  json.Spliter();
  json.Add("frames", s.frames());
  json.Spliter();
  json.Add("crc_errors", s.crcErrors());
  json.Spliter();
  json.Add("unframed_bytes", s.unframedBytes());
  json.Spliter();
  json.Add("short_messages", s.shortMessages());
  // Written only when entries were left out, unlike the counters above, which appear even at zero.
  if (s.omittedEntries() > 0) {
    json.Spliter();
    json.Add("omitted_entries", s.omittedEntries());
  }
  std::string messages = "{";
  // The index is the message number, so members come out in ascending order; it is quoted because
  // JSON keys must be strings.
  for (size_t msg = 0; msg < s.messageCounts().size(); ++msg) {
    if (s.messageCounts()[msg] == 0) continue;
    if (messages.size() > 1) messages += ',';
    messages += utils::Sprintf("\"%d\":%d", msg, s.messageCounts()[msg]);
  }
  member(json, "messages", messages + "}");
  std::string stations = "[";
  for (const StationEntry& e : s.stations()) {
    if (stations.size() > 1) stations += ',';
    stations += stationJson(e);
  }
  member(json, "stations", stations + "]");
  std::string antennas = "[";
  for (const AntennaEntry& a : s.antennas()) {
    if (antennas.size() > 1) antennas += ',';
    antennas += utils::Sprintf(R"({"station_id":%d,"descriptor":%s,"setup_id":%d,"serial":%s})",
                               a.stationId, jsonText(a.descriptor), a.setupId, jsonText(a.serial));
  }
  member(json, "antennas", antennas + "]");
  std::string receivers = "[";
  for (const ReceiverEntry& r : s.receivers()) {
    if (receivers.size() > 1) receivers += ',';
    receivers +=
        utils::Sprintf(R"({"station_id":%d,"type":%s,"firmware":%s,"serial":%s})", r.stationId,
                       jsonText(r.type), jsonText(r.firmware), jsonText(r.serial));
  }
  member(json, "receivers", receivers + "]");
  // The second argument is the mask's width, and numbers count from its top bit: in 32 bits, bit
  // 30 is signal 2 and bit 22 is signal 10; in 64 bits, bit 63 is satellite 1 and bit 40 is
  // satellite 24.
  member(json, "msm", perConstellation(s, [](const MsmSummary& m) {
           return "[" + listText(gnss::MaskNumbers(m.signalMask, 32), ",") + "]";
         }));
  member(json, "msm_messages", perConstellation(s, [](const MsmSummary& m) {
           return "[" + listText(m.messages, ",") + "]";
         }));
  member(json, "msm_satellites", perConstellation(s, [](const MsmSummary& m) {
           return "[" + listText(gnss::MaskNumbers(m.satelliteMask, 64), ",") + "]";
         }));
  member(json, "msm_epochs", perConstellation(s, [](const MsmSummary& m) {
           return utils::Sprintf("[%d,%d]", m.firstEpoch, m.lastEpoch);
         }));
  json.ObjectEnd();
  json.WriteByte('\n');
  return json.String();
}

std::string TextReport(const InputReport& report) {
  const InputSurvey& s = *report.survey;
  std::string out = "input " + EscapeText(report.input) + "\n";
  if (report.err) out += "  error " + EscapeText(report.err.Text()) + "\n";
  if (report.sourceTable) return out + sourceTableText(report);
  // Stations get a line even when there are none; empty antennas, receivers, MSM and messages
  // leave no heading at all.
  out += s.stations().empty() ? "  stations none\n" : "  stations\n";
  for (const StationEntry& e : s.stations()) {
    const gnss::GnssStation& st = e.station;
    out += utils::Sprintf(
        "    id %d  types %s  itrf %d  gps %d  glonass %d  galileo %d  reference %d  "
        "oscillator %d  quarter-cycle %d\n",
        st.StationId, listText(stationTypes(e), ","), st.Itrf, (st.NaviIndicator >> 3) & 1,
        (st.NaviIndicator >> 2) & 1, (st.NaviIndicator >> 1) & 1, st.NaviIndicator & 1,
        st.OscillatorIndicator, st.QuarterCycleIndicator);
    out += utils::Sprintf("      arp     xyz %15.4f %15.4f %15.4f  blh %14.9f %14.9f %11.4f\n",
                          st.Pos[0], st.Pos[1], st.Pos[2], e.llh.lat, e.llh.lng, e.llh.h);
    if (e.hasHeight) {
      out += utils::Sprintf("      marker  xyz %15.4f %15.4f %15.4f  blh %14.9f %14.9f %11.4f\n",
                            e.marker.x, e.marker.y, e.marker.z, e.markerLlh.lat, e.markerLlh.lng,
                            e.markerLlh.h);
    }
    out += utils::Sprintf("      antenna height %s  messages %d  offsets %d..%d\n",
                          e.hasHeight ? utils::Sprintf("%.4f", e.antennaHeight) : "-", e.count,
                          e.firstOffset, e.lastOffset);
  }
  if (!s.antennas().empty()) out += "  antennas\n";
  for (const AntennaEntry& a : s.antennas()) {
    out += utils::Sprintf("    station %d  descriptor \"%s\"  setup %d  serial \"%s\"\n",
                          a.stationId, EscapeText(a.descriptor), a.setupId, EscapeText(a.serial));
  }
  if (!s.receivers().empty()) out += "  receivers\n";
  for (const ReceiverEntry& r : s.receivers()) {
    out +=
        utils::Sprintf("    station %d  type \"%s\"  firmware \"%s\"  serial \"%s\"\n", r.stationId,
                       EscapeText(r.type), EscapeText(r.firmware), EscapeText(r.serial));
  }
  // Delays the heading until a constellation with messages turns up, so an input without MSM
  // prints nothing here.
  bool anyMsm = false;
  for (int i = 0; i < gnss::kConstellationCount; ++i) {
    const MsmSummary& m = s.msm()[i];
    if (m.count == 0) continue;
    if (!anyMsm) out += "  msm\n";
    anyMsm = true;
    out += utils::Sprintf(
        "    %-8s messages %-15s count %d  satellites %s  signals %s  epochs %d..%d ms\n",
        gnss::ConstellationName(static_cast<gnss::Constellation>(i)), listText(m.messages, ","),
        m.count, listText(gnss::MaskNumbers(m.satelliteMask, 64), ",", true),
        listText(gnss::MaskNumbers(m.signalMask, 32), ",", true), m.firstEpoch, m.lastEpoch);
  }
  std::string messages;
  for (size_t msg = 0; msg < s.messageCounts().size(); ++msg) {
    if (s.messageCounts()[msg] == 0) continue;
    // Each entry brings its own leading space, so the heading can be joined directly, as in
    // "messages 1005:1 1006:1".
    messages += utils::Sprintf(" %d:%d", msg, s.messageCounts()[msg]);
  }
  if (!messages.empty()) out += "  messages" + messages + "\n";
  out +=
      utils::Sprintf("  bytes %d  frames %d  crc errors %d  unframed bytes %d  short messages %d\n",
                     s.bytes(), s.frames(), s.crcErrors(), s.unframedBytes(), s.shortMessages());
  if (s.omittedEntries() > 0) {
    out += utils::Sprintf("  entries left out (too many) %d\n", s.omittedEntries());
  }
  return out;
}

}  // namespace rtcminfo
