#include "cmd/extract/extract_job.h"

#include <cmath>
#include <limits>

#include "gis/tools.h"
#include "gnss/bits.h"
#include "utils/core/format.h"
#include "utils/fs/file_helpers.h"

namespace extract {
namespace {

constexpr size_t kBlockSize = 4096;

}  // namespace

ExtractionJob::ExtractionJob() : decoder(gnss::NewRtcm32RawBufDecoder()) {
  decoder.OnRtcm = [this](const gnss::RtcmFrame& frame) { onStationFrame(frame); };
  nmeaDecoder.OnNmea = [this](gis::NmeaDecoder& d, std::string_view sentence) {
    onNmeaSentence(d, sentence);
  };
}

std::vector<uint8_t> ExtractionJob::newFileBlock() const {
  return std::vector<uint8_t>(kBlockSize);
}

bool ExtractionJob::onFileBlock(std::span<const uint8_t> block) {
  decoder.InputBuf(block);
  if (!rtcmSeen && nmeaPos.flag == 0) nmeaDecoder.InputBuf(block);
  return flag == 0;
}

void ExtractionJob::onStationFrame(const gnss::RtcmFrame& frame) {
  rtcmSeen = true;
  // Fields come from the header and payload only, never from the CRC after them.
  std::span<const uint8_t> message = frame.message();
  int msg = gnss::GetRtcmMsgId(message, 24);
  if (msg != 1005 && msg != 1006) return;
  // A message too short for its fields is reported by the decoder and ignored whole: none of its
  // fields may mix with those of an earlier station.
  gnss::GnssStation decoded;
  if (gnss::DecodeRtcm1005V1(decoded, message, 24) < 0) return;
  sta = decoded;
  if (sta.Pos[0] == 0 || sta.Pos[1] == 0 || sta.Pos[2] == 0) return;
  x = sta.Pos[0];
  y = sta.Pos[1];
  z = sta.Pos[2];
  gis::LatLngH pos = gis::EcefXyz2PosiLatLngH(x, y, z);
  b = pos.lat;
  l = pos.lng;
  h = pos.h;
  flag = 1;
}

void ExtractionJob::onNmeaSentence(gis::NmeaDecoder&, std::string_view sentence) {
  if (nmeaPos.flag != 0) return;  // the first usable sentence wins
  if (!nmeaDecoder.CheckValid()) return;
  gis::NMEA nmea;
  nmea.ParseText(sentence);
  if (!nmea.Valid) return;
  // ParseText takes any sentence of 15 or more fields in the GGA layout; a GSV sentence has 20.
  if (!nmea.MsgHead.ends_with("GGA")) return;
  const int quality = GgaFixQuality(nmea);
  if (quality == 0) return;
  gis::Xyz xyz = nmea.GetCECF();
  if (xyz.x == 0 || xyz.y == 0 || xyz.z == 0) return;
  // Fields far out of range reach the trigonometry as infinities; such a sentence is no position.
  if (!std::isfinite(xyz.x) || !std::isfinite(xyz.y) || !std::isfinite(xyz.z)) return;
  gis::LngLatH posi = nmea.GetPosi();
  nmeaPos = {.x = xyz.x,
             .y = xyz.y,
             .z = xyz.z,
             .b = posi.lat,
             .l = posi.lng,
             .h = posi.h,
             .flag = 1,
             .quality = quality};
}

utils::Result<int64_t> ExtractionJob::Read(const std::string& path) {
  utils::Result<int64_t> read = utils::ReadFileBlocksAhead(
      path, kBlockSize, [this](std::span<const uint8_t> block) { return onFileBlock(block); },
      [this] { return newFileBlock(); });
  if (!rtcmSeen && nmeaPos.flag == 1) {
    x = nmeaPos.x;
    y = nmeaPos.y;
    z = nmeaPos.z;
    b = nmeaPos.b;
    l = nmeaPos.l;
    h = nmeaPos.h;
    flag = 1;
    ggaQuality = nmeaPos.quality;
  }
  return read;
}

namespace {

// `text` as a degrees-and-minutes number (ddmm.mmmm, dddmm.mmmm): whether it is one, with minutes
// below 60, of at most `maxDegrees`.
bool IsDegreesAndMinutes(const std::string& text, double maxDegrees) {
  const double v = gis::StrToFloat64Def(text, -1);
  if (v < 0) return false;
  const double degrees = std::trunc(v / 100);
  const double minutes = v - degrees * 100;
  return minutes < 60 && (degrees < maxDegrees || (degrees == maxDegrees && minutes == 0));
}

bool IsMetres(const std::string& value, const std::string& unit) {
  return unit == "M" &&
         !std::isnan(gis::StrToFloat64Def(value, std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace

int GgaFixQuality(const gis::NMEA& gga) {
  if (gga.Quality.size() != 1 || gga.Quality[0] < '1' || gga.Quality[0] > '5') return 0;
  if (gga.LatDir != "N" && gga.LatDir != "S") return 0;
  if (gga.LngDir != "E" && gga.LngDir != "W") return 0;
  if (!IsDegreesAndMinutes(gga.Lat, 90) || !IsDegreesAndMinutes(gga.Lng, 180)) return 0;
  if (!IsMetres(gga.Altitude, gga.AltUnit) || !IsMetres(gga.GeoidSep, gga.GeoidUnit)) return 0;
  return gga.Quality[0] - '0';
}

std::string ExtractionJob::ResultLine(const std::string& path) const {
  return utils::Sprintf("[%s] xyz:%.4f, %.4f, %.4f, blh:%.9f, %.9f, %.4f",
                        utils::ExtractFileNameWithOutPathAndExt(path), x, y, z, b, l, h);
}

int RunExtract(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const std::function<void()>& beforeResult) {
  if (args.size() < 2) {
    out << utils::Sprintf("使用方法:\n%s filename", args.empty() ? std::string() : args[0]) << '\n';
    return 0;
  }
  const std::string& path = args[1];
  auto cannotRead = [&](const std::string& reason) {
    err << utils::Sprintf("extract: cannot read %q: %s\n", path, reason) << std::flush;
    return 1;
  };
  if (const utils::Error missing = utils::FileStatusError(path)) {
    out << utils::Sprintf("[%s]文件不存在", path) << '\n';
    return cannotRead(missing.Reason());
  }
  ExtractionJob job;
  const utils::Result<int64_t> read = job.Read(path);
  if (beforeResult) beforeResult();
  if (job.GgaQuality() != 0) {
    err << utils::Sprintf("no station message; position from an NMEA GGA fix (quality %d)\n",
                          job.GgaQuality())
        << std::flush;
  }
  out << job.ResultLine(path);
  return read.err ? cannotRead(read.err.Reason()) : 0;
}

}  // namespace extract
