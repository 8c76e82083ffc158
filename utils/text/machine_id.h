// The machine id: three bytes that name this computer, the same for every process on a host.
#ifndef UTILS_TEXT_MACHINE_ID_H_
#define UTILS_TEXT_MACHINE_ID_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "utils/core/error.h"
#include "utils/core/result.h"

namespace utils {

using MachineId = std::array<uint8_t, 3>;

// The first three bytes of the MD5 digest of the host name; when the host name cannot be had,
// three bytes from the cryptographic random source. Raises Failure with the text
// "cannot get hostname: <host-name error>; <random-source error>" when both fail.
MachineId readMachineId();

// readMachineId over the given sources: `host_name` gives the host name or an error,
// `random_bytes` fills its bytes from a random source or gives an error. Lets tests and ports
// supply their own.
MachineId readMachineIdFrom(const std::function<Result<std::string>()>& host_name,
                            const std::function<Error(std::span<uint8_t>)>& random_bytes);

// This process's machine id, read once on first use; later calls only read it. Raises Failure
// when it cannot be made.
const MachineId& machineId();

}  // namespace utils

#endif  // UTILS_TEXT_MACHINE_ID_H_
