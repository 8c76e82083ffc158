// A serial port read in raw mode (8 data bits, no parity, one stop bit, no flow control), with a
// bounded wait for each read.
#ifndef PLATFORM_SERIAL_PORT_H_
#define PLATFORM_SERIAL_PORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class SerialPort {
 public:
  // Opens `device` (a POSIX device path, or a Windows port name such as "COM3") at `baud`; on
  // failure returns null with `error` set to "open DEVICE: REASON" (REASON "unsupported baud rate"
  // for a rate the platform cannot set).
  static std::unique_ptr<SerialPort> Open(const std::string& device, int baud, std::string& error);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Waits at most `timeout_ms` for bytes and reads at most `n` of them. Returns the count, 0 when
  // nothing came in time, or -1 with `error` set to "read DEVICE: REASON".
  int64_t Read(void* buf, size_t n, int timeout_ms, std::string& error);

 private:
  SerialPort(intptr_t handle, std::string device) : handle_(handle), device_(std::move(device)) {}
  intptr_t handle_;
  std::string device_;
};

}  // namespace platform

#endif  // PLATFORM_SERIAL_PORT_H_
