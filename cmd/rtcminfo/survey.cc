/*
 * Gathers from a stream of bytes the stations, antennas, receivers and MSM epochs it carries.
 * Input hands the bytes to the decoder, whose callback onFrame counts each message and passes the
 * kinds it knows to onStation, onAntennaReceiver or onMsm. These fold repeats into existing
 * entries, and the lists of stations, antennas and receivers stop growing at kMaxEntries, which
 * bounds their memory on a long stream.
 */
#include "cmd/rtcminfo/survey.h"

#include <algorithm>
#include <cmath>

#include "gnss/antenna.h"
#include "gnss/bits.h"

namespace rtcminfo {
namespace {

constexpr int kMessageStart = 24;  // bits of the frame header before the message
// A 1006 is a 1005 with a 16-bit antenna height added: 152 + 16 = 168.
constexpr int kStationBits = 152;
constexpr int k1006Bits = 168;

// A text that only the same station id and texts give: every text is preceded by its length.
std::string entryKey(uint16_t stationId, std::string_view a, std::string_view b) {
  // Station 5 with "ab" and "c" gives "5:2:ab:1:c", while "a" and "bc" give "5:1:a:2:bc"; without
  // the lengths, a colon inside a text could make two keys equal.
  std::string key = std::to_string(stationId);
  for (std::string_view text : {a, b}) {
    key += ':';
    key += std::to_string(text.size());
    key += ':';
    key += text;
  }
  return key;
}

bool SamePosition(const gnss::GnssStation& a, const gnss::GnssStation& b) {
  return a.Pos[0] == b.Pos[0] && a.Pos[1] == b.Pos[1] && a.Pos[2] == b.Pos[2];
}

}  // namespace

gis::Xyz MarkerBelow(const gis::Xyz& arp, double height) {
  gis::LatLngH p = gis::Ecef2Pos(arp.x, arp.y, arp.z);
  // The unit vector pointing straight up from the ellipsoid: (1, 0, 0) at latitude and longitude
  // 0, where a height of 1.5 takes 1.5 from x alone.
  double up[3] = {std::cos(p.lat) * std::cos(p.lng), std::cos(p.lat) * std::sin(p.lng),
                  std::sin(p.lat)};
  return {arp.x - height * up[0], arp.y - height * up[1], arp.z - height * up[2]};
}

double HorizontalDistance(double lat1, double lng1, double lat2, double lng2) {
  gis::Xyz a = gis::Pos2Ecef(lat1, lng1, 0);
  gis::Xyz b = gis::Pos2Ecef(lat2, lng2, 0);
  constexpr double kMeanRadius = 6371008.8;
  double chord = std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
  // Turns the straight line through the earth into an arc on a sphere. The limit of 1 matters for
  // far points: two opposite ones on the equator are about 12756 km apart, more than the sphere's
  // diameter of 2 * 6371.0088 = 12742.0176 km, and asin would give NaN.
  return 2 * kMeanRadius * std::asin(std::min(1.0, chord / (2 * kMeanRadius)));
}

// Station ids and message numbers are 12-bit fields, so 4096 slots cover them without a range
// check; -1 marks an id that has no entry yet.
InputSurvey::InputSurvey()
    : decoder_(gnss::NewRtcm32RawBufDecoder()), latestStation_(4096, -1), messageCounts_(4096) {
  decoder_.OnRtcm = [this](const gnss::RtcmFrame& frame) { onFrame(frame); };
  decoder_.OnError = [this](int code, const utils::Error&) {
    if (code == -2) ++crcErrors_;
  };
}

void InputSurvey::Input(std::span<const uint8_t> bytes) {
  bytes_ += bytes.size();
  decoder_.InputBuf(bytes);
}

void InputSurvey::onFrame(const gnss::RtcmFrame& frame) {
  ++frames_;
  framedBytes_ += frame.bytes().size();
  std::span<const uint8_t> message = frame.message();
  int msg = gnss::GetRtcmMsgId(message, kMessageStart);
  if (msg < 0) return;  // an empty frame
  ++messageCounts_[msg];
  gnss::Constellation system;
  if (msg == 1005 || msg == 1006) {
    // The decoder has counted its input up to the end of this frame, so taking off the frame's
    // length gives the offset of its first byte.
    onStation(message, decoder_.InputCount() - frame.bytes().size());
  } else if (msg == 1007 || msg == 1008 || msg == 1033) {
    onAntennaReceiver(message);
  } else if (gnss::MsmConstellation(msg, system)) {
    onMsm(message);
  }
}

void InputSurvey::onStation(std::span<const uint8_t> message, uint64_t offset) {
  // A span of 22 bytes holds 22 * 8 - 24 = 152 bits, just enough for a 1005 and too few for a
  // 1006.
  int64_t bits = static_cast<int64_t>(message.size()) * 8 - kMessageStart;
  bool is1006 = gnss::GetRtcmMsgId(message, kMessageStart) == 1006;
  // Checked here so that the decoder, which logs a short message, never meets one.
  if (bits < (is1006 ? k1006Bits : kStationBits)) {
    ++shortMessages_;
    return;
  }
  gnss::GnssStation station;
  gnss::DecodeRtcm1005V1(station, message, kMessageStart);
  double height = 0;
  if (is1006) gnss::DecodeRtcm1006AntennaHeight(height, message, kMessageStart);
  // All three coordinates zero: the station sends no position.
  if (station.Pos[0] == 0 && station.Pos[1] == 0 && station.Pos[2] == 0) return;

  int& latest = latestStation_[station.StationId];
  // Only the latest entry of the id is compared, so the positions A, B, A make three entries.
  if (latest >= 0) {
    StationEntry& entry = stations_[latest];
    // A 1005 says nothing of the height and so fits an entry with any; a 1006 fits one with the
    // same height or none yet.
    bool sameHeight = !is1006 || !entry.hasHeight || entry.antennaHeight == height;
    if (SamePosition(entry.station, station) && sameHeight) {
      (is1006 ? entry.seen1006 : entry.seen1005) = true;
      if (is1006 && !entry.hasHeight) {
        entry.hasHeight = true;
        entry.antennaHeight = height;
        entry.marker = MarkerBelow({station.Pos[0], station.Pos[1], station.Pos[2]}, height);
        entry.markerLlh = gis::EcefXyz2PosiLatLngH(entry.marker.x, entry.marker.y, entry.marker.z);
      }
      ++entry.count;
      entry.lastOffset = offset;
      return;
    }
  }
  if (stations_.size() >= kMaxEntries) {
    ++omittedEntries_;
    return;
  }
  StationEntry entry;
  entry.station = station;
  (is1006 ? entry.seen1006 : entry.seen1005) = true;
  entry.llh = gis::EcefXyz2PosiLatLngH(station.Pos[0], station.Pos[1], station.Pos[2]);
  entry.marker = {station.Pos[0], station.Pos[1], station.Pos[2]};
  entry.markerLlh = entry.llh;
  if (is1006) {
    entry.hasHeight = true;
    entry.antennaHeight = height;
    entry.marker = MarkerBelow(entry.marker, height);
    entry.markerLlh = gis::EcefXyz2PosiLatLngH(entry.marker.x, entry.marker.y, entry.marker.z);
  }
  entry.count = 1;
  entry.firstOffset = entry.lastOffset = offset;
  latest = static_cast<int>(stations_.size());
  stations_.push_back(std::move(entry));
}

void InputSurvey::onAntennaReceiver(std::span<const uint8_t> message) {
  gnss::AntennaReceiver info;
  if (gnss::DecodeAntennaReceiver(info, message, kMessageStart) < 0) {
    ++shortMessages_;
    return;
  }
  std::string antennaKey =
      entryKey(info.StationId, info.AntennaDescriptor, std::to_string(info.AntennaSetupId));
  std::string fullKey = antennaKey + entryKey(0, info.AntennaSerial, {});
  // A 1007 names no serial: it matches an entry of the same antenna, with or without one, and a
  // serial that comes later completes an entry that had none.
  auto partial = antennaByKey_.find(antennaKey);
  bool known = info.AntennaSerial.empty() ? partial != antennaByKey_.end()
                                          : antennaBySerial_.contains(fullKey);
  // A 1007 for an antenna followed by a 1033 with serial 12 gives one entry; a later serial 34
  // finds that place taken and gets an entry of its own.
  if (!known && partial != antennaByKey_.end() && antennas_[partial->second].serial.empty()) {
    antennas_[partial->second].serial = info.AntennaSerial;
    antennaBySerial_.insert(fullKey);
    known = true;
  }
  if (!known) {
    if (antennas_.size() < kMaxEntries) {
      antennaByKey_.emplace(antennaKey, antennas_.size());
      if (!info.AntennaSerial.empty()) antennaBySerial_.insert(fullKey);
      antennas_.push_back(
          {info.StationId, info.AntennaDescriptor, info.AntennaSetupId, info.AntennaSerial});
    } else {
      ++omittedEntries_;
    }
  }
  if (info.MsgID != 1033) return;
  std::string receiverKey = entryKey(info.StationId, info.ReceiverType, info.ReceiverFirmware) +
                            entryKey(0, info.ReceiverSerial, {});
  // Looked up before the limit is tested, so that repeats of a listed receiver are not counted as
  // omitted.
  if (receiverKeys_.contains(receiverKey)) return;
  if (receivers_.size() >= kMaxEntries) {
    ++omittedEntries_;
    return;
  }
  receiverKeys_.insert(std::move(receiverKey));
  receivers_.push_back(
      {info.StationId, info.ReceiverType, info.ReceiverFirmware, info.ReceiverSerial});
}

void InputSurvey::onMsm(std::span<const uint8_t> message) {
  gnss::MsmHeader header;
  if (gnss::DecodeMsmHeader(header, message, kMessageStart) < 0) {
    ++shortMessages_;
    return;
  }
  MsmSummary& summary = msm_[static_cast<int>(header.System)];
  int64_t epoch = gnss::MsmEpochMillis(header);
  // First and last go by order of arrival, not by the smallest and largest time.
  if (summary.count == 0) summary.firstEpoch = epoch;
  summary.lastEpoch = epoch;
  ++summary.count;
  // Keeps the numbers sorted and free of repeats: 1074 arriving after 1077 goes in front of it,
  // and a second 1077 changes nothing.
  auto at = std::lower_bound(summary.messages.begin(), summary.messages.end(), header.MsgID);
  if (at == summary.messages.end() || *at != header.MsgID)
    summary.messages.insert(at, header.MsgID);
  summary.satelliteMask |= header.SatelliteMask;
  summary.signalMask |= header.SignalMask;
}

}  // namespace rtcminfo
