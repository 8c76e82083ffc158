// The extraction job: the station position of the first 4096-byte block of an RTCM 3 recording
// that holds a usable 1005/1006 message or, for a file of NMEA text without any RTCM 3 frame, the
// position of its first GGA sentence that reports a receiver's fix.
#ifndef CMD_EXTRACT_EXTRACT_JOB_H_
#define CMD_EXTRACT_EXTRACT_JOB_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gis/nmea.h"
#include "gnss/rtcm3.h"
#include "gnss/station.h"
#include "utils/fs/file_helpers.h"

namespace extract {

class ExtractionJob {
 public:
  ExtractionJob();
  ExtractionJob(const ExtractionJob&) = delete;
  ExtractionJob& operator=(const ExtractionJob&) = delete;
  // Reads the recording block by block until a block has produced a usable station. The error
  // tells why the file could not be read to its end (or to the station).
  utils::Result<int64_t> Read(const std::string& path);
  // "[name] xyz:X, Y, Z, blh:B, L, H" with the values found so far (zeros when none).
  std::string ResultLine(const std::string& path) const;
  // The fix quality (1 to 5) of the GGA sentence the result comes from; 0 when it comes from a
  // station message or nothing was found.
  int GgaQuality() const { return ggaQuality; }

 private:
  std::vector<uint8_t> newFileBlock() const;
  bool onFileBlock(std::span<const uint8_t> block);
  void onStationFrame(const gnss::RtcmFrame& frame);
  void onNmeaSentence(gis::NmeaDecoder& d, std::string_view sentence);

  double x = 0, y = 0, z = 0;  // ECEF, metres
  double b = 0, l = 0, h = 0;  // latitude and longitude in degrees, height in metres
  int flag = 0;                // 1 once a usable station was stored
  gnss::GnssStation sta;
  gnss::Rtcm3RawBufDecoder decoder;
  gis::NmeaDecoder nmeaDecoder;

  // The NMEA side. Every block also goes to nmeaDecoder until an RTCM 3 frame has passed its CRC;
  // the first usable GGA position is held here and becomes the result only when the whole file
  // held no such frame. RTCM 3 input so gives the same result, and stops reading at the same
  // block, as without the NMEA side.
  struct Position {
    double x = 0, y = 0, z = 0, b = 0, l = 0, h = 0;
    int flag = 0;     // 1 once a usable sentence was stored
    int quality = 0;  // its fix quality
  };
  Position nmeaPos;
  bool rtcmSeen = false;  // an RTCM 3 frame passed its CRC
  int ggaQuality = 0;     // set when the result was taken from nmeaPos
};

// The fix quality of a GGA sentence whose fields describe a receiver's own position fix: quality 1
// to 5 (0 is no fix, 6 an estimate, 7 entered by hand, 8 simulated), latitude and longitude as
// degrees and minutes below 60 within 90 and 180 degrees, hemispheres N or S and E or W, altitude
// and geoid separation numbers in metres ("M"). 0 for any other sentence.
int GgaFixQuality(const gis::NMEA& gga);

// The whole job for the command line `args` (args[0] is the program): the usage text, the
// file-not-found line or the result line, written to `out`. `beforeResult`, when set, runs just
// before the result line is printed. Returns 0 when the file was read to its end or to the
// station (or no file was named), else 1 after one line on `err` with the path and the system's
// reason. A result taken from a GGA sentence is announced by one line on `err`.
int RunExtract(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const std::function<void()>& beforeResult = {});

}  // namespace extract

#endif  // CMD_EXTRACT_EXTRACT_JOB_H_
