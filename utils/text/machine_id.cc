/*
 * Derives a short id for the computer from its host name, with random bytes as the fallback.
 * readMachineId plugs the platform calls into readMachineIdFrom, and machineId keeps the first
 * result for the life of the process.
 */
#include "utils/text/machine_id.h"

#include <algorithm>

#include "platform/platform.h"
#include "utils/core/failure.h"
#include "utils/core/format.h"

namespace utils {

MachineId readMachineIdFrom(const std::function<Result<std::string>()>& host_name,
                            const std::function<Error(std::span<uint8_t>)>& random_bytes) {
  MachineId id{};
  const auto [host, host_error] = host_name();
  if (!host_error) {
    const std::array<uint8_t, 16> digest = platform::Md5(host.data(), host.size());
    std::copy_n(digest.begin(), id.size(), id.begin());
    return id;
  }
  // Reached only without a host name; the source writes straight into id through the span.
  if (const Error random_error = random_bytes(id)) {
    throw Failure(Errorf("cannot get hostname: %v; %v", host_error.Text(), random_error.Text()));
  }
  return id;
}

MachineId readMachineId() {
  return readMachineIdFrom(
      []() -> Result<std::string> {
        std::string error;
        std::string host = platform::HostName(error);
        // The platform call reports failure through its error text, so empty text becomes an Error
        // that tests false.
        return {std::move(host), error.empty() ? Error() : Error::New(std::move(error))};
      },
      [](std::span<uint8_t> out) {
        std::string error;
        return platform::RandomBytes(out.data(), out.size(), error) ? Error()
                                                                    : Error::New(std::move(error));
      });
}

const MachineId& machineId() {
  // Initialization of a local static is thread-safe, and if it throws, the next call tries again.
  static const MachineId id = readMachineId();
  return id;
}

}  // namespace utils
