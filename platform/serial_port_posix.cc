/*
 * Opens a serial device for reading only, sets it to raw mode and reads it with a bounded wait.
 * The descriptor is non-blocking from the open on, so Read tries the read first and sleeps in poll
 * only when no bytes are waiting; the timeout is kept there, not in termios. Open closes the
 * descriptor itself on its failure paths; after that the SerialPort owns it and closes it when
 * destroyed.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/serial_port.h"

namespace platform {
namespace {

// The termios speed constant of `baud`, or B0 for a rate without one.
speed_t Speed(int baud) {
  static constexpr std::pair<int, speed_t> kSpeeds[] = {
      {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
      {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
      {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (auto [rate, speed] : kSpeeds) {
    if (rate == baud) return speed;
  }
  return B0;
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device, int baud,
                                             std::string& error) {
  speed_t speed = Speed(baud);
  if (speed == B0) {
    error = "open " + device + ": unsupported baud rate";
    return nullptr;
  }
  int fd;
  do {
    // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier signal.
    fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "open " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    error = "open " + device + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  cfmakeraw(&tio);
  // CLOCAL ignores the modem control lines, so a device that drives no carrier can still be read;
  // CREAD enables the receiver.
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSTOPB | CRTSCTS);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = "open " + device + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<SerialPort>(new SerialPort(fd, device));
}

SerialPort::~SerialPort() { close(static_cast<int>(handle_)); }

int64_t SerialPort::Read(void* buf, size_t n, int timeout_ms, std::string& error) {
  int fd = static_cast<int>(handle_);
  while (true) {
    ssize_t got = ::read(fd, buf, n);
    if (got > 0) return got;
    if (got == 0) {
      error = "read " + device_ + ": the device hung up";
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = "read " + device_ + ": " + std::strerror(errno);
      return -1;
    }
    // When poll reports the port ready, the loop reads again, so an error or hang-up that woke it
    // is reported by that read.
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return 0;
    if (ready < 0) {
      error = "read " + device_ + ": " + std::strerror(errno);
      return -1;
    }
  }
}

}  // namespace platform
