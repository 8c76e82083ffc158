// gzip compression for tests that need compressed recordings.
#ifndef TESTSUPPORT_GZIP_H_
#define TESTSUPPORT_GZIP_H_

#include <cstdint>
#include <span>
#include <vector>

namespace testsupport {

// `plain` as one gzip member.
std::vector<uint8_t> Gzip(std::span<const uint8_t> plain);

}  // namespace testsupport

#endif  // TESTSUPPORT_GZIP_H_
