// ECEF and geodetic coordinates on WGS-84. The operations are evaluated in the order written in
// tools.cc; results are compared to nine decimals of a degree and four of a metre.
#ifndef GIS_TOOLS_H_
#define GIS_TOOLS_H_

#include "utils/core/round64.h"

namespace gis {

using utils::Round64;

struct LatLngH {
  double lat;  // degrees or radians, as the function says; north positive
  double lng;  // east positive
  double h;    // ellipsoidal height, metres
};

struct Xyz {
  double x;
  double y;
  double z;
};

// Radians to degrees: (r × 180) ÷ π.
double R2D(double r);
// Degrees to radians: (d × π) ÷ 180.
double D2R(double d);

// ECEF (metres) to latitude and longitude in radians and height in metres.
LatLngH Ecef2Pos(double x, double y, double z);
// Latitude and longitude in degrees and height in metres to ECEF (metres).
Xyz Pos2Ecef(double lat, double lng, double h);
// ECEF (metres) to latitude and longitude in degrees and height rounded to 5 decimals; a point
// with x and y both zero gives all zeros.
LatLngH EcefXyz2PosiLatLngH(double x, double y, double z);

}  // namespace gis

#endif  // GIS_TOOLS_H_
