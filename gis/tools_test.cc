/*
 * Checks the coordinate conversions against known stations, at the poles and the equator, and in a
 * round trip. Station results are compared as printed text, which fixes the precision at nine
 * decimals of a degree and four of a metre; the special cases compare numbers directly.
 */
#include "gis/tools.h"

#include <gtest/gtest.h>

#include <cmath>

#include "utils/core/format.h"

namespace gis {
namespace {

std::string Printed(const LatLngH& p) {
  return utils::Sprintf("%.9f, %.9f, %.4f", p.lat, p.lng, p.h);
}

TEST(EcefXyz2PosiLatLngHTest, KnownStationsToThePrintedDigit) {
  struct Case {
    double x, y, z;
    const char* want;
  };
  const Case cases[] = {
      {-2148744.1484, 4426641.2096, 4044655.8557, "39.608601006, 115.892486274, 87.3874"},
      {4027894.006, 307045.6, 4919474.91, "50.797815157, 4.359215727, 149.6664"},
      {-3869297.5138, 3436571.3345, 3717369.3757, "35.872988846, 138.389665471, 1003.8599"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printed(EcefXyz2PosiLatLngH(c.x, c.y, c.z)), c.want);
  // The height is rounded to five decimals, one more than Printed shows, so it needs a check of
  // its own.
  EXPECT_EQ(EcefXyz2PosiLatLngH(-2148744.1484, 4426641.2096, 4044655.8557).h, 87.38744);
}

TEST(EcefXyz2PosiLatLngHTest, PolarAxisAndEquatorialPlane) {
  LatLngH zero = EcefXyz2PosiLatLngH(0, 0, 6356752.3142);
  EXPECT_EQ(zero.lat, 0);
  EXPECT_EQ(zero.lng, 0);
  EXPECT_EQ(zero.h, 0);
  // -0.0 equals 0, so this point also takes the all-zeros exit.
  EXPECT_EQ(EcefXyz2PosiLatLngH(-0.0, 0.0, 1).lat, 0);

  // An x of 1e-7 is not zero and passes that exit, but its square, 1e-14, is below the 1e-12 axis
  // threshold, so latitude is exactly 90 and longitude 0.
  LatLngH pole = EcefXyz2PosiLatLngH(0.0000001, 0, 6356752.3142);
  EXPECT_EQ(pole.lat, 90);
  EXPECT_EQ(pole.lng, 0);
  EXPECT_NEAR(pole.h, -0.00005, 0.00001);
  EXPECT_EQ(EcefXyz2PosiLatLngH(0.0000001, 0, -6356752.3142).lat, -90);

  // |z| <= 1e-4: the iteration does not run and the height is sqrt(r2 + z²) - a.
  LatLngH equator = Ecef2Pos(6378200.0, 0, 0.00005);
  EXPECT_EQ(equator.h, std::sqrt(6378200.0 * 6378200.0 + 0.00005 * 0.00005) - 6378137.0);
  // NaN counts as non-zero and runs through the conversion.
  EXPECT_TRUE(std::isnan(EcefXyz2PosiLatLngH(std::nan(""), 0, 1).h));
}

TEST(ConversionTest, DegreesRadiansAndRoundTrip) {
  EXPECT_EQ(R2D(3.141592653589793), 180);
  EXPECT_EQ(D2R(180), 3.141592653589793);
  EXPECT_EQ(D2R(90), (90 * 3.141592653589793) / 180);
  Xyz xyz = Pos2Ecef(39.608601006, 115.892486274, 87.3874);
  LatLngH back = EcefXyz2PosiLatLngH(xyz.x, xyz.y, xyz.z);
  EXPECT_NEAR(back.lat, 39.608601006, 1e-9);
  EXPECT_NEAR(back.lng, 115.892486274, 1e-9);
  EXPECT_NEAR(back.h, 87.3874, 1e-3);  // the two eccentricity constants differ slightly
  // A tie goes up to 3, not to the even neighbour 2.
  EXPECT_EQ(Round64(2.5, 0), 3);
}

}  // namespace
}  // namespace gis
