// Winsock: the library is started once, on the first use, and left running to the process's end.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/socket.h"

namespace platform {
namespace {

// Winsock codes without a case of their own are given by number: 10054 becomes "socket error
// 10054".
SocketError SystemError(int code) {
  if (code == WSAECONNREFUSED) return {SocketFailure::kRefused, "connection refused"};
  if (code == WSAETIMEDOUT) return {SocketFailure::kTimedOut, "timed out"};
  return {SocketFailure::kOther, "socket error " + std::to_string(code)};
}

SocketError TimedOut() { return {SocketFailure::kTimedOut, "timed out"}; }

// Must succeed before any other Winsock call, so Connect and Listener::Open, the two ways to get a
// socket here, begin with it. call_once makes threads that arrive together wait for the one
// start-up; its result stays in rc, so a failure is reported again to later callers and not
// retried.
bool StartWinsock(SocketError& error) {
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = WSAStartup(MAKEWORD(2, 2), &data);
  });
  // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on when start-up
  // failed.
  if (rc != 0) error = SystemError(rc);
  return rc == 0;
}

// Waits for `events` on `s`: 1 when ready, 0 on timeout, -1 on failure.
int WaitFor(SOCKET s, short events, int timeout_ms) {
  WSAPOLLFD p{s, events, 0};
  return WSAPoll(&p, 1, timeout_ms);
}

// The waits depend on this mode: a blocking socket would wait inside recv or send, where
// timeout_ms has no effect.
bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Returns the connected socket, which the caller then owns, or INVALID_SOCKET with error set and
// the socket already closed.
SOCKET ConnectTo(const addrinfo* ai, int timeout_ms, SocketError& error) {
  SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
  if (s == INVALID_SOCKET || !SetNonBlocking(s)) {
    error = SystemError(WSAGetLastError());
    if (s != INVALID_SOCKET) closesocket(s);
    return INVALID_SOCKET;
  }
  if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return s;
  // WSAEWOULDBLOCK means the connection is under way, where POSIX says EINPROGRESS; other codes
  // are final.
  if (WSAGetLastError() != WSAEWOULDBLOCK) {
    error = SystemError(WSAGetLastError());
    closesocket(s);
    return INVALID_SOCKET;
  }
  int ready = WaitFor(s, POLLOUT, timeout_ms);
  int code = 0;
  int len = sizeof(code);
  if (ready == 0) {
    error = TimedOut();
  } else if (ready < 0) {
    error = SystemError(WSAGetLastError());
  } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &len) != 0 ||
             code != 0) {
    error = SystemError(code != 0 ? code : WSAGetLastError());
  } else {
    return s;
  }
  closesocket(s);
  return INVALID_SOCKET;
}

}  // namespace

std::unique_ptr<Socket> Socket::Connect(const std::string& host, uint16_t port, int timeout_ms,
                                        SocketError& error) {
  if (!StartWinsock(error)) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
    error = {SocketFailure::kHostNotFound, "host not found"};
    return nullptr;
  }
  SOCKET s = INVALID_SOCKET;
  // Stops at the first address that connects; if none does, error holds the failure of the last
  // one tried.
  for (const addrinfo* ai = list; ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
    s = ConnectTo(ai, timeout_ms, error);
  }
  freeaddrinfo(list);
  if (s == INVALID_SOCKET) return nullptr;
  // The header keeps the handle as intptr_t so that it needs no Winsock types; the other methods
  // cast it back to SOCKET.
  return std::unique_ptr<Socket>(new Socket(static_cast<intptr_t>(s)));
}

Socket::~Socket() { closesocket(static_cast<SOCKET>(handle_)); }

bool Socket::WriteAll(std::string_view data, int timeout_ms, SocketError& error) {
  SOCKET s = static_cast<SOCKET>(handle_);
  while (!data.empty()) {
    // send takes an int length, so one call offers at most 1 GiB (1 << 30); a larger buffer goes
    // out over several turns as the sent part is dropped from data.
    int n = send(s, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)), 0);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      error = SystemError(WSAGetLastError());
      return false;
    }
    // The send buffer is full. Each wait gets the whole timeout_ms, so the limit is on a stall,
    // not on the total time.
    int ready = WaitFor(s, POLLOUT, timeout_ms);
    if (ready <= 0) {
      error = ready == 0 ? TimedOut() : SystemError(WSAGetLastError());
      return false;
    }
  }
  return true;
}

int64_t Socket::Read(void* buf, size_t n, int timeout_ms, SocketError& error) {
  SOCKET s = static_cast<SOCKET>(handle_);
  while (true) {
    // The length is capped to fit an int, so a larger n may return fewer bytes than asked for even
    // when more are waiting.
    int got = recv(s, static_cast<char*>(buf), static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
    // 0 means the peer closed its side, and is passed on as the end of the data, not as a timeout.
    if (got >= 0) return got;
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      error = SystemError(WSAGetLastError());
      return -1;
    }
    int ready = WaitFor(s, POLLIN, timeout_ms);
    if (ready <= 0) {
      error = ready == 0 ? TimedOut() : SystemError(WSAGetLastError());
      return -1;
    }
  }
}

std::unique_ptr<Listener> Listener::Open(uint16_t port, SocketError& error) {
  if (!StartWinsock(error)) return nullptr;
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    error = SystemError(WSAGetLastError());
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  // The calls run in this order because getsockname reads back the bound port: with port 0, addr
  // then holds the system's choice for port().
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || !SetNonBlocking(s)) {
    error = SystemError(WSAGetLastError());
    closesocket(s);
    return nullptr;
  }
  return std::unique_ptr<Listener>(new Listener(static_cast<intptr_t>(s), ntohs(addr.sin_port)));
}

Listener::~Listener() { closesocket(static_cast<SOCKET>(handle_)); }

std::unique_ptr<Socket> Listener::Accept(int timeout_ms, SocketError& error) {
  SOCKET s = static_cast<SOCKET>(handle_);
  int ready = WaitFor(s, POLLIN, timeout_ms);
  if (ready <= 0) {
    error = ready == 0 ? TimedOut() : SystemError(WSAGetLastError());
    return nullptr;
  }
  SOCKET conn = accept(s, nullptr, nullptr);
  // The new connection is made non-blocking before it is wrapped, as Read and WriteAll expect; if
  // that fails it is closed here, since no Socket owns it yet.
  if (conn == INVALID_SOCKET || !SetNonBlocking(conn)) {
    error = SystemError(WSAGetLastError());
    if (conn != INVALID_SOCKET) closesocket(conn);
    return nullptr;
  }
  return std::unique_ptr<Socket>(new Socket(static_cast<intptr_t>(conn)));
}

}  // namespace platform
