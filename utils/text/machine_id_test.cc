/*
 * Checks which source the id comes from by passing stub functions to readMachineIdFrom, then
 * compares the real id with a digest computed here from the platform's host name.
 */
#include "utils/text/machine_id.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "utils/core/failure.h"

namespace utils {
namespace {

Result<std::string> hostNamed() { return {"station-7", Error()}; }
Result<std::string> hostFails() { return {"", Error::New("no name")}; }
Error randomFails(std::span<uint8_t>) { return Error::New("no entropy"); }
// Gives each position its own value, A0, A1, A2, so misplaced bytes would show.
Error randomFills(std::span<uint8_t> out) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
  return Error();
}

TEST(MachineIdTest, SameHostNameGivesSameIdFromItsMd5) {
  // The id is the head of the host name's MD5; the random source is not consulted.
  const std::array<uint8_t, 16> digest = platform::Md5("station-7", 9);
  const MachineId want = {digest[0], digest[1], digest[2]};
  // Run with both random stubs: relying on the first would raise Failure, and on the second would
  // yield A0 A1 A2.
  EXPECT_EQ(readMachineIdFrom(hostNamed, randomFails), want);
  EXPECT_EQ(readMachineIdFrom(hostNamed, randomFills), want);
}

TEST(MachineIdTest, ThisProcessUsesItsHostName) {
  std::string error;
  const std::string host = platform::HostName(error);
  // Without a host name the id would be random and there would be nothing to compare it with.
  ASSERT_EQ(error, "");
  const std::array<uint8_t, 16> digest = platform::Md5(host.data(), host.size());
  const MachineId want = {digest[0], digest[1], digest[2]};
  EXPECT_EQ(readMachineId(), want);
  EXPECT_EQ(machineId(), want);
  // Equal addresses show that both calls return the one cached object.
  EXPECT_EQ(&machineId(), &machineId());
}

TEST(MachineIdTest, FallsBackToRandomThenFails) {
  EXPECT_EQ(readMachineIdFrom(hostFails, randomFills), (MachineId{0xA0, 0xA1, 0xA2}));
  try {
    readMachineIdFrom(hostFails, randomFails);
    FAIL() << "no failure raised";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "cannot get hostname: no name; no entropy");
    EXPECT_FALSE(f.stack().empty());
  }
}

}  // namespace
}  // namespace utils
