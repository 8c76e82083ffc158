// The property check of the fuzz targets: a broken property names its place and aborts, which
// libFuzzer reports as a finding with the input that broke it.
#ifndef FUZZ_FUZZ_CHECK_H_
#define FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <source_location>

inline void check(bool ok, std::source_location at = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at %s:%u\n", at.file_name(), static_cast<unsigned>(at.line()));
  std::abort();
}

#endif  // FUZZ_FUZZ_CHECK_H_
