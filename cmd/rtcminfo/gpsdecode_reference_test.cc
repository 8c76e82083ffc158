// Compares rtcminfo with gpsd's gpsdecode, an independent RTCM 3 decoder, over the real
// recordings of ../shared/data/rtcm3 (or the folder RTCM3_DATA_DIR names): station ids and
// coordinates, 1006 antenna heights, antenna and receiver texts, and the count of every message
// type. Skipped without the recordings or without gpsdecode.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>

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

// Every match of `pattern`'s first group in `text`.
std::vector<std::string> All(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// The first group of `pattern` in `text`, or "" when it does not match.
std::string One(const std::string& text, const std::regex& pattern) {
  std::smatch m;
  return std::regex_search(text, m, pattern) ? std::string(m[1]) : std::string();
}

std::regex Field(const std::string& name, const std::string& value) {
  return std::regex("\"" + name + "\":" + value);
}
const std::string kNumber = "(-?[0-9.]+|null)";
const std::string kString = R"re("((?:[^"\\]|\\.)*)")re";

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

// A coordinate to four decimals, as both tools print it ("72.1342", "3366658.256" → ".2560").
std::string Metres(const std::string& text) {
  return text == "null" ? text : std::to_string(std::llround(std::stod(text) * 10000));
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
    if (line.find("\"class\":\"RTCM3\"") == std::string::npos) continue;
    std::string type = One(line, Field("type", "([0-9]+)"));
    ++d.counts[type];
    std::string id = One(line, Field("station_id", "([0-9]+)"));
    if (type == "1005" || type == "1006") {
      d.stations.insert({id, Metres(One(line, Field("x", kNumber))),
                         Metres(One(line, Field("y", kNumber))),
                         Metres(One(line, Field("z", kNumber)))});
      if (type == "1006") d.heights.insert({id, Metres(One(line, Field("h", kNumber)))});
    }
    if (type == "1007" || type == "1008" || type == "1033") {
      Antenna antenna{id, One(line, Field("desc", kString)),
                      One(line, Field("setup_id", "([0-9]+)"))};
      d.antennas.insert(antenna);
      if (type != "1007") d.serials.insert({antenna, One(line, Field("serial", kString))});
      if (type == "1033") {
        d.receivers.insert(
            {id, One(line, Field("receiver", kString)), One(line, Field("firmware", kString))});
      }
    }
  }
  return d;
}

Decoded FromRtcminfo(const std::string& json) {
  Decoded d;
  std::string messages = One(json, std::regex(R"("messages":\{([^}]*)\})"));
  const std::regex count(R"re("([0-9]+)":([0-9]+))re");
  for (std::sregex_iterator it(messages.begin(), messages.end(), count), end; it != end; ++it) {
    d.counts[(*it)[1]] = std::stoi((*it)[2]);
  }
  std::string stations = One(json, std::regex(R"("stations":\[(.*?)\],"antennas")"));
  for (const std::string& s : All(stations, std::regex(R"(\{("id":.*?"last_offset":[0-9]+)\})"))) {
    std::string id = One(s, Field("id", "([0-9]+)"));
    std::smatch ecef;
    if (!std::regex_search(s, ecef, std::regex(R"("ecef":\[([-0-9.]+),([-0-9.]+),([-0-9.]+)\])"))) {
      ADD_FAILURE() << s;
      continue;
    }
    d.stations.insert({id, Metres(ecef[1]), Metres(ecef[2]), Metres(ecef[3])});
    std::string height = One(s, Field("antenna_height", kNumber));
    if (height != "null") d.heights.insert({id, Metres(height)});
  }
  std::string antennas = One(json, std::regex(R"("antennas":\[(.*?)\],"receivers")"));
  for (const std::string& a : All(antennas, std::regex(R"(\{("station_id".*?)\})"))) {
    Antenna antenna{One(a, Field("station_id", "([0-9]+)")), One(a, Field("descriptor", kString)),
                    One(a, Field("setup_id", "([0-9]+)"))};
    d.antennas.insert(antenna);
    d.serials.insert({antenna, One(a, Field("serial", kString))});
  }
  std::string receivers = One(json, std::regex(R"("receivers":\[(.*?)\],"msm")"));
  for (const std::string& r : All(receivers, std::regex(R"(\{("station_id".*?)\})"))) {
    d.receivers.insert({One(r, Field("station_id", "([0-9]+)")), One(r, Field("type", kString)),
                        One(r, Field("firmware", kString))});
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
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace rtcminfo
