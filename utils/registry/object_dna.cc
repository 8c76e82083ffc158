/*
 * Adds 1 to fetch_add's result because that call returns the count before the increment.
 */
#include "utils/registry/object_dna.h"

#include <atomic>

namespace utils {

uint32_t NewObjectDNA() {
  static std::atomic<uint32_t> counter{0};
  return counter.fetch_add(1) + 1;
}

}  // namespace utils
