// InputSurvey: everything one RTCM 3 byte stream says about its stations, antennas, receivers and
// observation messages, gathered as its bytes arrive in pieces of any size.
#ifndef CMD_RTCMINFO_SURVEY_H_
#define CMD_RTCMINFO_SURVEY_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gis/tools.h"
#include "gnss/msm.h"
#include "gnss/rtcm3.h"
#include "gnss/station.h"

namespace rtcminfo {

// One station position: a new entry starts when a station id first sends a position, when the
// antenna reference point of that id differs from its latest entry, or when a 1006 gives that
// entry an antenna height other than the one it has.
struct StationEntry {
  gnss::GnssStation station;  // the fields of the first message of the entry
  bool seen1005 = false;      // message types that gave this position
  bool seen1006 = false;
  gis::LatLngH llh{0, 0, 0};  // of the antenna reference point: degrees, metres
  bool hasHeight = false;     // a 1006 gave the antenna height
  double antennaHeight = 0;   // metres above the marker
  gis::Xyz marker{0, 0, 0};   // the reference point moved down the ellipsoid normal
  gis::LatLngH markerLlh{0, 0, 0};
  uint64_t count = 0;        // messages that gave this position
  uint64_t firstOffset = 0;  // byte offsets of the first and the last of them
  uint64_t lastOffset = 0;
};

struct AntennaEntry {
  uint16_t stationId = 0;
  std::string descriptor;
  int setupId = 0;
  std::string serial;
};

struct ReceiverEntry {
  uint16_t stationId = 0;
  std::string type;
  std::string firmware;
  std::string serial;
};

// What the MSM messages of one constellation carry.
struct MsmSummary {
  uint64_t count = 0;          // messages; 0: none seen
  std::vector<int> messages;   // message numbers seen, ascending
  uint64_t satelliteMask = 0;  // every satellite and signal seen, as in the masks
  uint32_t signalMask = 0;
  int64_t firstEpoch = 0;  // milliseconds of the week (see gnss::MsmEpochMillis)
  int64_t lastEpoch = 0;
};

// The position `height` metres below the point `arp` (ECEF, metres) along the normal of the
// WGS-84 ellipsoid through it.
gis::Xyz MarkerBelow(const gis::Xyz& arp, double height);

// The horizontal distance in metres between two positions given by latitude and longitude in
// degrees (heights left out), along the surface: the straight line between the points on the
// WGS-84 ellipsoid, bent onto a sphere of the mean Earth radius. Exact to the millimetre over
// tens of kilometres, within 0.5 % across continents.
double HorizontalDistance(double lat1, double lng1, double lat2, double lng2);

// The most entries each list keeps.
inline constexpr size_t kMaxEntries = 4096;

class InputSurvey {
 public:
  InputSurvey();
  InputSurvey(const InputSurvey&) = delete;
  InputSurvey& operator=(const InputSurvey&) = delete;

  // Takes the next bytes of the stream.
  void Input(std::span<const uint8_t> bytes);

  uint64_t bytes() const { return bytes_; }
  uint64_t frames() const { return frames_; }  // passed the CRC
  uint64_t crcErrors() const { return crcErrors_; }
  // Bytes not in a frame that passed the CRC.
  uint64_t unframedBytes() const { return bytes_ - framedBytes_; }
  // Station, antenna, receiver and MSM messages too short for their fields (ignored).
  uint64_t shortMessages() const { return shortMessages_; }
  // New station, antenna and receiver entries left out because their list was full: a stream
  // can name only so many distinct ones before it is hostile.
  uint64_t omittedEntries() const { return omittedEntries_; }
  // Frames per message number (0 to 4095).
  const std::vector<uint64_t>& messageCounts() const { return messageCounts_; }
  const std::vector<StationEntry>& stations() const { return stations_; }
  const std::vector<AntennaEntry>& antennas() const { return antennas_; }
  const std::vector<ReceiverEntry>& receivers() const { return receivers_; }
  const std::array<MsmSummary, gnss::kConstellationCount>& msm() const { return msm_; }

 private:
  void onFrame(const gnss::RtcmFrame& frame);
  void onStation(std::span<const uint8_t> message, uint64_t offset);
  void onAntennaReceiver(std::span<const uint8_t> message);
  void onMsm(std::span<const uint8_t> message);

  gnss::Rtcm3RawBufDecoder decoder_;
  uint64_t bytes_ = 0;
  uint64_t frames_ = 0;
  uint64_t framedBytes_ = 0;
  uint64_t crcErrors_ = 0;
  uint64_t shortMessages_ = 0;
  uint64_t omittedEntries_ = 0;
  std::vector<int> latestStation_;  // per station id: index in stations_, or -1
  std::vector<uint64_t> messageCounts_;
  std::vector<StationEntry> stations_;
  std::vector<AntennaEntry> antennas_;
  std::vector<ReceiverEntry> receivers_;
  // Lookups of the entries above, so that a message costs the same however many there are.
  std::unordered_map<std::string, size_t> antennaByKey_;  // station, descriptor, setup: first
  std::unordered_set<std::string> antennaBySerial_;       // the same with the serial
  std::unordered_set<std::string> receiverKeys_;
  std::array<MsmSummary, gnss::kConstellationCount> msm_;
};

}  // namespace rtcminfo

#endif  // CMD_RTCMINFO_SURVEY_H_
