// Compares rtcminfo with gpsd's gpsdecode, an independent RTCM 3 decoder, over the real
// recordings of ../shared/data/rtcm3 (or the folder RTCM3_DATA_DIR names): station ids and
// coordinates, 1006 antenna heights, antenna and receiver texts, and the count of every message
// type. Skipped without the recordings or without gpsdecode.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "testsupport/run_program.h"

namespace rtcminfo {
namespace {

std::filesystem::path DataDir() {
  bool found = false;
  std::string named = platform::EnvironmentValue("RTCM3_DATA_DIR", found);
  if (found && !named.empty()) return named;
  return std::filesystem::absolute(GST_SOURCE_DIR).parent_path() / "shared" / "data" / "rtcm3";
}

// The raw value of the first member `"name":` in `text` at or after `from`: a string without its
// quotes (escapes kept), or the text up to the next ',', '}' or ']'; "" when there is none.
std::string Member(const std::string& text, const std::string& name, size_t from = 0) {
  size_t at = text.find("\"" + name + "\":", from);
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  if (at < text.size() && text[at] == '"') {
    size_t end = at + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    return text.substr(at + 1, end - at - 1);
  }
  size_t end = text.find_first_of(",}]", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The objects of the array member `name` ("[{...},{...}]"), each as its text; objects in them may
// hold one level of nested objects.
std::vector<std::string> Objects(const std::string& text, const std::string& name) {
  std::vector<std::string> objects;
  size_t at = text.find("\"" + name + "\":[");
  if (at == std::string::npos) return objects;
  at += name.size() + 4;
  int depth = 0;
  size_t start = at;
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) i += text[i] == '\\';
    } else if (text[i] == '{') {
      if (depth++ == 0) start = i;
    } else if (text[i] == '}') {
      if (--depth == 0) objects.push_back(text.substr(start, i - start + 1));
    } else if (text[i] == ']' && depth == 0) {
      break;
    }
  }
  return objects;
}

using Station = std::tuple<std::string, std::string, std::string, std::string>;  // id, x, y, z
using Antenna = std::tuple<std::string, std::string, std::string>;   // id, descriptor, setup
using Receiver = std::tuple<std::string, std::string, std::string>;  // id, type, firmware

struct Decoded {
  std::map<std::string, int> counts;  // message type: frames
  std::set<Station> stations;
  std::set<std::pair<std::string, std::string>> heights;  // id, antenna height
  std::set<Antenna> antennas;
  std::set<std::pair<Antenna, std::string>> serials;  // of the 1008 and 1033 messages
  std::set<Receiver> receivers;
};

// A length in metres as a count of 0.1 mm, so that "3366658.256" and "3366658.2560" agree.
std::string Metres(const std::string& text) {
  return text.empty() || text == "null" ? text
                                        : std::to_string(std::llround(std::stod(text) * 10000));
}

Decoded FromGpsdecode(const std::string& out) {
  Decoded d;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    // Its JSON is not always well formed (a comma before a closing bracket): fields are taken
    // one by one.
    if (Member(line, "class") != "RTCM3") continue;
    std::string type = Member(line, "type");
    ++d.counts[type];
    std::string id = Member(line, "station_id");
    if (type == "1005" || type == "1006") {
      d.stations.insert(
          {id, Metres(Member(line, "x")), Metres(Member(line, "y")), Metres(Member(line, "z"))});
      if (type == "1006") d.heights.insert({id, Metres(Member(line, "h"))});
    }
    if (type == "1007" || type == "1008" || type == "1033") {
      Antenna antenna{id, Member(line, "desc"), Member(line, "setup_id")};
      d.antennas.insert(antenna);
      if (type != "1007") d.serials.insert({antenna, Member(line, "serial")});
      if (type == "1033") {
        d.receivers.insert({id, Member(line, "receiver"), Member(line, "firmware")});
      }
    }
  }
  return d;
}

Decoded FromRtcminfo(const std::string& json) {
  Decoded d;
  size_t messages = json.find("\"messages\":{");
  size_t messagesEnd = json.find('}', messages);
  if (messages != std::string::npos && messagesEnd != std::string::npos) {
    std::string list = json.substr(messages + 12, messagesEnd - messages - 12);
    for (size_t at = 0; at < list.size();) {
      size_t colon = list.find(':', at);
      size_t comma = list.find(',', colon);
      if (comma == std::string::npos) comma = list.size();
      d.counts[list.substr(at + 1, colon - at - 2)] = std::stoi(list.substr(colon + 1));
      at = comma + 1;
    }
  }
  for (const std::string& s : Objects(json, "stations")) {
    std::string id = Member(s, "id");
    size_t ecef = s.find("\"ecef\":[");
    size_t y = s.find(',', ecef);
    size_t z = s.find(',', y + 1);
    d.stations.insert({id, Metres(s.substr(ecef + 8, y - ecef - 8)),
                       Metres(s.substr(y + 1, z - y - 1)),
                       Metres(s.substr(z + 1, s.find(']', z) - z - 1))});
    std::string height = Member(s, "antenna_height");
    if (height != "null") d.heights.insert({id, Metres(height)});
  }
  for (const std::string& a : Objects(json, "antennas")) {
    Antenna antenna{Member(a, "station_id"), Member(a, "descriptor"), Member(a, "setup_id")};
    d.antennas.insert(antenna);
    d.serials.insert({antenna, Member(a, "serial")});
  }
  for (const std::string& r : Objects(json, "receivers")) {
    d.receivers.insert({Member(r, "station_id"), Member(r, "type"), Member(r, "firmware")});
  }
  return d;
}

TEST(GpsdecodeReferenceTest, RealRecordingsAgree) {
  std::filesystem::path data = DataDir();
  if (!std::filesystem::is_directory(data)) GTEST_SKIP() << "no real recordings in " << data;
  if (testsupport::RunProgram("/bin/sh", {"-c", "command -v gpsdecode"}).status != 0) {
    GTEST_SKIP() << "gpsdecode is not installed";
  }
  int compared = 0;
  size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    std::string file = entry.path().string();
    SCOPED_TRACE(file);
    auto peer = testsupport::RunProgram("/bin/sh", {"-c", "exec gpsdecode -j < \"$0\"", file});
    ASSERT_EQ(peer.status, 0) << peer.err;
    auto ours = testsupport::RunProgram(std::filesystem::absolute(RTCMINFO_BINARY).string(),
                                        {"--json", file});
    ASSERT_NE(ours.status, 2) << ours.err;
    Decoded want = FromGpsdecode(peer.out);
    Decoded got = FromRtcminfo(ours.out);
    EXPECT_EQ(got.counts, want.counts);
    EXPECT_EQ(got.stations, want.stations);
    EXPECT_EQ(got.heights, want.heights);
    EXPECT_EQ(got.antennas, want.antennas);
    // rtcminfo completes a 1007's entry with the serial of a 1008 or 1033 of the same antenna.
    for (const auto& serial : want.serials) EXPECT_TRUE(got.serials.contains(serial));
    EXPECT_EQ(got.receivers, want.receivers);
    ++compared;
    found += got.stations.size() + got.heights.size() + got.antennas.size() + got.receivers.size();
  }
  EXPECT_GT(compared, 0);
  // The real recordings hold stations, heights, antennas and receivers: the parsing found them.
  EXPECT_GE(found, 4u);
}

}  // namespace
}  // namespace rtcminfo
