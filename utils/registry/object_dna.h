// Process-unique serial numbers of library objects.
#ifndef UTILS_REGISTRY_OBJECT_DNA_H_
#define UTILS_REGISTRY_OBJECT_DNA_H_

#include <cstdint>

namespace utils {

// The next serial number of the process: adds 1 to a counter that starts at 0, atomically, and
// returns the new value, so the first number is 1. Any thread may call it.
uint32_t NewObjectDNA();

}  // namespace utils

#endif  // UTILS_REGISTRY_OBJECT_DNA_H_
