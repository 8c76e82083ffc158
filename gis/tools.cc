/*
 * Converts between earth-centred metres and latitude, longitude and height. Ecef2Pos finds the
 * latitude by iteration and works in radians; EcefXyz2PosiLatLngH wraps it to give degrees and a
 * rounded height. Pos2Ecef goes the other way in closed form, from degrees.
 */
#include "gis/tools.h"

#include <cmath>

namespace gis {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSemiMajorAxis = 6378137.0;
// The two conversions keep their own eccentricity values; they differ in the last digits.
constexpr double kEcef2PosE2 = 0.006694379990141317;
constexpr double kPos2EcefE2 = 0.00669437999013;
// Equals 1 - kPos2EcefE2, so the two must change together.
constexpr double kPos2EcefOneMinusE2 = 0.99330562000987;
constexpr double kConvergence = 1e-4;
// Compared with a squared distance: 1e-12 means one micrometre from the axis.
constexpr double kPolarAxis = 1e-12;

}  // namespace

double R2D(double r) { return (r * 180) / kPi; }

double D2R(double d) { return (d * kPi) / 180; }

LatLngH Ecef2Pos(double x, double y, double z0) {
  double r2 = x * x + y * y;
  double zk = 0;
  double z = z0;
  double v = kSemiMajorAxis;
  // Each pass shifts z by e² * v * sinp, until it moves by at most 0.1 mm. The final z and v then
  // give both latitude and height.
  while (std::fabs(z - zk) > kConvergence) {
    zk = z;
    double sinp = z / std::sqrt(z * z + r2);
    v = kSemiMajorAxis / std::sqrt(1 - (kEcef2PosE2 * sinp) * sinp);
    z = sinp * (kEcef2PosE2 * v) + z0;
  }
  LatLngH pos;
  if (r2 > kPolarAxis) {
    pos.lat = std::atan(z / std::sqrt(r2));
    pos.lng = std::atan2(y, x);
  } else {
    pos.lat = z0 > 0 ? kPi / 2 : -kPi / 2;
    pos.lng = 0;
  }
  pos.h = std::sqrt(r2 + z * z) - v;
  return pos;
}

Xyz Pos2Ecef(double lat, double lng, double h) {
  double p = D2R(lat);
  double q = D2R(lng);
  double sinp = std::sin(p);
  double cosp = std::cos(p);
  double sinq = std::sin(q);
  double cosq = std::cos(q);
  double v = kSemiMajorAxis / std::sqrt(1 - sinp * (kPos2EcefE2 * sinp));
  return {((h + v) * cosp) * cosq, ((h + v) * cosp) * sinq, (v * kPos2EcefOneMinusE2 + h) * sinp};
}

LatLngH EcefXyz2PosiLatLngH(double x, double y, double z) {
  if (x == 0 && y == 0) return {0, 0, 0};
  LatLngH pos = Ecef2Pos(x, y, z);
  return {R2D(pos.lat), R2D(pos.lng), Round64(pos.h, 5)};
}

}  // namespace gis
