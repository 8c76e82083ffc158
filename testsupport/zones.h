// Tests whose result depends on the local time zone: they run again in child processes of the
// test program, each under a named zone (TZ set for the child), and assert what that zone shows.
#ifndef TESTSUPPORT_ZONES_H_
#define TESTSUPPORT_ZONES_H_

#include <string>

namespace testsupport {

// The zone a child runs under ("America/New_York", "Asia/Shanghai", "UTC"), empty in the
// test program's own run.
std::string TestZone();

// Runs the tests of this program that `filter` (a GoogleTest filter) selects again, once under
// each of UTC, America/New_York (daylight saving) and Asia/Shanghai (local mean time in 1899),
// and expects each child to pass with at least one test run. Where the platform ignores TZ for a
// child (Windows), a child whose tests all skip passes.
void ExpectPassUnderZones(const std::string& filter);

// True in a child whose zone took effect (its UTC offset in January 2022 is the zone's); tests
// meant for the children skip themselves otherwise.
bool InZoneChild();

}  // namespace testsupport

#endif  // TESTSUPPORT_ZONES_H_
