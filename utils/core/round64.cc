#include "utils/core/round64.h"

#include <cmath>
#include <limits>

namespace utils {
namespace {

// 10^0 … 10^31, then 10^(32k) and 10^(-32k): each the double nearest to the power.
constexpr double kPow10Small[32] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};
constexpr double kPow10Positive[10] = {1e0,   1e32,  1e64,  1e96,  1e128,
                                       1e160, 1e192, 1e224, 1e256, 1e288};
constexpr double kPow10Negative[11] = {1e0,    1e-32,  1e-64,  1e-96,  1e-128, 1e-160,
                                       1e-192, 1e-224, 1e-256, 1e-288, 1e-320};

double Pow10(int n) {
  if (n >= 0 && n <= 308) return kPow10Positive[n / 32] * kPow10Small[n % 32];
  if (n < 0 && n >= -323) return kPow10Negative[-n / 32] / kPow10Small[-n % 32];
  return n > 308 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

double Round64(double value, int places) {
  double p = Pow10(places);
  // std::round rounds halves away from zero, keeps the sign of zero and passes infinities and
  // NaN through; an infinite or zero p makes the quotient NaN.
  return std::round(value * p) / p;
}

}  // namespace utils
