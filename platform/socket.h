// TCP connections with bounded waits: connecting, reading and writing each give up after a
// timeout, so that a silent peer never holds a reader forever.
#ifndef PLATFORM_SOCKET_H_
#define PLATFORM_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Why a socket call failed; kOther carries the system's reason in the error text.
enum class SocketFailure { kNone, kHostNotFound, kRefused, kTimedOut, kOther };

struct SocketError {
  SocketFailure failure = SocketFailure::kNone;
  std::string text;  // "host not found", "connection refused", "timed out" or the system's reason
};

// A connected TCP socket; closed when destroyed.
class Socket {
 public:
  // Connects to `host` (a name or an address) at `port`, waiting at most `timeout_ms`; on failure
  // returns null with `error` set.
  static std::unique_ptr<Socket> Connect(const std::string& host, uint16_t port, int timeout_ms,
                                         SocketError& error);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Sends all of `data`, waiting at most `timeout_ms` for room each time; false with `error` set.
  bool WriteAll(std::string_view data, int timeout_ms, SocketError& error);
  // Waits at most `timeout_ms` for bytes and reads at most `n` of them. Returns the count, 0 when
  // the peer closed the connection, or -1 with `error` set (kTimedOut when nothing came).
  int64_t Read(void* buf, size_t n, int timeout_ms, SocketError& error);

 private:
  friend class Listener;
  explicit Socket(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

// A listening TCP socket on the loopback address; closed when destroyed.
class Listener {
 public:
  // Listens on 127.0.0.1 at `port` (0: a free port the system picks); null with `error` set.
  static std::unique_ptr<Listener> Open(uint16_t port, SocketError& error);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t port() const { return port_; }
  // Waits at most `timeout_ms` for a connection; null with `error` set.
  std::unique_ptr<Socket> Accept(int timeout_ms, SocketError& error);

 private:
  Listener(intptr_t handle, uint16_t port) : handle_(handle), port_(port) {}
  intptr_t handle_;
  uint16_t port_;
};

}  // namespace platform

#endif  // PLATFORM_SOCKET_H_
