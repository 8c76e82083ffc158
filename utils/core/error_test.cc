#include "utils/core/error.h"

#include <gtest/gtest.h>

#include "utils/core/format.h"

namespace utils {
namespace {

TEST(ErrorTest, KindAndTextTravelTogether) {
  EXPECT_EQ(Error().Kind(), ErrorKind::kNone);
  EXPECT_EQ(Error().Text(), "");
  EXPECT_EQ(Error::New("boom").Kind(), ErrorKind::kOther);
  Error full = Errorf(ErrorKind::kQueueFull, "queue [%v] full", 7);
  EXPECT_EQ(full.Kind(), ErrorKind::kQueueFull);
  EXPECT_EQ(full.Text(), "queue [7] full");
  Error copy = full;
  EXPECT_EQ(copy.Kind(), ErrorKind::kQueueFull);
  EXPECT_TRUE(copy == full);
}

TEST(ErrorTest, ReasonIsTheSystemsPartOrTheWholeText) {
  Error open = Error::WithReason("open a.log: Permission denied", "Permission denied");
  EXPECT_EQ(open.Text(), "open a.log: Permission denied");
  EXPECT_EQ(open.Reason(), "Permission denied");
  EXPECT_EQ(Error::New("no reason given").Reason(), "no reason given");
  EXPECT_EQ(Error().Reason(), "");
}

}  // namespace
}  // namespace utils
