// The machine id: three bytes that name this computer, the same for every process on a host.
#ifndef UTILS_TEXT_MACHINE_ID_H_
#define UTILS_TEXT_MACHINE_ID_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace utils {

using MachineId = std::array<uint8_t, 3>;

// The first three bytes of the MD5 digest of the host name; when the host name cannot be had,
// three bytes from the cryptographic random source. Raises Failure with the text
// "cannot get hostname: <host-name error>; <random-source error>" when both fail.
MachineId readMachineId();

// readMachineId over the given sources, which behave as platform::HostName and
// platform::RandomBytes; lets tests and ports supply their own.
MachineId readMachineIdFrom(
    const std::function<std::string(std::string& error)>& host_name,
    const std::function<bool(void* out, size_t size, std::string& error)>& random_bytes);

// This process's machine id, read once on first use; later calls only read it. Raises Failure
// when it cannot be made.
const MachineId& machineId();

}  // namespace utils

#endif  // UTILS_TEXT_MACHINE_ID_H_
