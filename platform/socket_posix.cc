/*
 * Gives TCP calls with timeouts on top of non-blocking descriptors. Connecting, sending and
 * receiving try the system call first and wait in poll, through WaitFor, only when it cannot
 * finish at once; accepting polls first. The descriptors handed to a Socket or Listener have been
 * made non-blocking, by SetNonBlocking or by accept4, and the timeouts depend on it: a blocking
 * one would wait inside recv or send and never reach poll. The object then owns its descriptor and
 * closes it when destroyed. Failures are turned into a SocketError before close, which could
 * change errno.
 */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/socket.h"

namespace platform {
namespace {

// Takes the code as an argument because after a connect it comes from SO_ERROR, not errno.
SocketError SystemError(int code) {
  if (code == ECONNREFUSED) return {SocketFailure::kRefused, "connection refused"};
  if (code == ETIMEDOUT) return {SocketFailure::kTimedOut, "timed out"};
  return {SocketFailure::kOther, std::strerror(code)};
}

SocketError TimedOut() { return {SocketFailure::kTimedOut, "timed out"}; }

// Waits for `events` on `fd`: 1 when ready, 0 on timeout, -1 with errno set.
int WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n;
}

// F_SETFL replaces the status flags, so the present ones are read first and kept.
bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// One attempt at the address `ai`: the connected descriptor, or -1 with `error` set.
int ConnectTo(const addrinfo* ai, int timeout_ms, SocketError& error) {
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0 || !SetNonBlocking(fd)) {
    error = SystemError(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    error = SystemError(errno);
    close(fd);
    return -1;
  }
  // The descriptor becomes writable when the attempt ends, well or badly; SO_ERROR then tells
  // which.
  int ready = WaitFor(fd, POLLOUT, timeout_ms);
  int code = 0;
  socklen_t len = sizeof(code);
  if (ready == 0) {
    error = TimedOut();
  } else if (ready < 0) {
    error = SystemError(errno);
  } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len) != 0 || code != 0) {
    // When getsockopt itself failed, code is still 0 and the reason is in errno.
    error = SystemError(code != 0 ? code : errno);
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

std::unique_ptr<Socket> Socket::Connect(const std::string& host, uint16_t port, int timeout_ms,
                                        SocketError& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    // errno holds the reason only when the resolver returns EAI_SYSTEM.
    error = rc == EAI_SYSTEM ? SystemError(errno)
                             : SocketError{SocketFailure::kHostNotFound, "host not found"};
    return nullptr;
  }
  int fd = -1;
  // Tries the addresses in the resolver's order until one connects. error may then still hold an
  // earlier address's failure, so the returned pointer is what tells success.
  for (const addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ConnectTo(ai, timeout_ms, error);
  }
  freeaddrinfo(list);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Socket>(new Socket(fd));
}

Socket::~Socket() { close(static_cast<int>(handle_)); }

bool Socket::WriteAll(std::string_view data, int timeout_ms, SocketError& error) {
  int fd = static_cast<int>(handle_);
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
    // default end the process. send may take only part: if 1000 of 3000 bytes go out, the next
    // turn offers the other 2000.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = SystemError(errno);
      return false;
    }
    int ready = WaitFor(fd, POLLOUT, timeout_ms);
    if (ready <= 0) {
      error = ready == 0 ? TimedOut() : SystemError(errno);
      return false;
    }
  }
  return true;
}

int64_t Socket::Read(void* buf, size_t n, int timeout_ms, SocketError& error) {
  int fd = static_cast<int>(handle_);
  while (true) {
    ssize_t got = recv(fd, buf, n, 0);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = SystemError(errno);
      return -1;
    }
    int ready = WaitFor(fd, POLLIN, timeout_ms);
    if (ready <= 0) {
      error = ready == 0 ? TimedOut() : SystemError(errno);
      return -1;
    }
  }
}

std::unique_ptr<Listener> Listener::Open(uint16_t port, SocketError& error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = SystemError(errno);
    return nullptr;
  }
  int one = 1;
  // Lets the port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // getsockname must follow bind: it overwrites addr with the bound address, which is how a
  // request for port 0 learns the port the system picked.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || !SetNonBlocking(fd)) {
    error = SystemError(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<Listener>(new Listener(fd, ntohs(addr.sin_port)));
}

Listener::~Listener() { close(static_cast<int>(handle_)); }

std::unique_ptr<Socket> Listener::Accept(int timeout_ms, SocketError& error) {
  int fd = static_cast<int>(handle_);
  int ready = WaitFor(fd, POLLIN, timeout_ms);
  if (ready <= 0) {
    error = ready == 0 ? TimedOut() : SystemError(errno);
    return nullptr;
  }
  // Accepted sockets do not inherit O_NONBLOCK from the listener on Linux, so it is asked for
  // here; Read and WriteAll need it.
  int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn < 0) {
    error = SystemError(errno);
    return nullptr;
  }
  return std::unique_ptr<Socket>(new Socket(conn));
}

}  // namespace platform
