// Port names are ASCII ("COM3"); the "\\.\" prefix reaches ports above COM9 too.
#include <windows.h>

#include <string>

#include "platform/serial_port.h"

namespace platform {
namespace {

// Takes the thread's last error at the time of the call, so callers use it before CloseHandle,
// which could replace the code.
std::string LastErrorText(const std::string& what) {
  return what + ": Windows error " + std::to_string(GetLastError());
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device, int baud,
                                             std::string& error) {
  // "COM3" becomes "\\.\COM3"; a name that already starts with the prefix is used as it is.
  std::string path = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
  // Share mode 0 gives this handle the port exclusively. Without FILE_FLAG_OVERLAPPED, ReadFile
  // blocks, so the timeouts set in Read are what bound it.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastErrorText("open " + device);
    return nullptr;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  // Starts from the port's current settings, so the DCB fields not assigned below keep their
  // values.
  if (!GetCommState(h, &dcb)) {
    error = LastErrorText("open " + device);
    CloseHandle(h);
    return nullptr;
  }
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!SetCommState(h, &dcb)) {
    error = "open " + device + ": unsupported baud rate";
    CloseHandle(h);
    return nullptr;
  }
  return std::unique_ptr<SerialPort>(new SerialPort(reinterpret_cast<intptr_t>(h), device));
}

SerialPort::~SerialPort() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

int64_t SerialPort::Read(void* buf, size_t n, int timeout_ms, std::string& error) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Returns as soon as a byte is there, or after the timeout with none.
  COMMTIMEOUTS timeouts{};
  // MAXDWORD in both fields, with a constant between 0 and MAXDWORD, makes ReadFile return waiting
  // bytes at once, or else wait up to the constant for the first byte.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  // The constant must be above 0 for that mode, so a timeout of 0 or less becomes 1 ms.
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeout_ms > 0 ? timeout_ms : 1);
  DWORD got = 0;
  if (!SetCommTimeouts(h, &timeouts) ||
      !ReadFile(h, buf, static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n), &got, nullptr)) {
    error = LastErrorText("read " + device_);
    return -1;
  }
  return got;
}

}  // namespace platform
