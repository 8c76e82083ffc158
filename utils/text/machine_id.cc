#include "utils/text/machine_id.h"

#include <algorithm>

#include "platform/platform.h"
#include "utils/core/failure.h"
#include "utils/core/format.h"

namespace utils {

MachineId readMachineIdFrom(
    const std::function<std::string(std::string& error)>& host_name,
    const std::function<bool(void* out, size_t size, std::string& error)>& random_bytes) {
  MachineId id{};
  std::string host_error;
  const std::string host = host_name(host_error);
  if (host_error.empty()) {
    const std::array<uint8_t, 16> digest = platform::Md5(host.data(), host.size());
    std::copy_n(digest.begin(), id.size(), id.begin());
    return id;
  }
  std::string random_error;
  if (!random_bytes(id.data(), id.size(), random_error)) {
    throw Failure(Errorf("cannot get hostname: %v; %v", host_error, random_error));
  }
  return id;
}

MachineId readMachineId() { return readMachineIdFrom(platform::HostName, platform::RandomBytes); }

const MachineId& machineId() {
  static const MachineId id = readMachineId();
  return id;
}

}  // namespace utils
