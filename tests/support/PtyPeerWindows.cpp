/*
 * Plays the far end of a pseudo-terminal under Wine, where the device lives on the Linux side. The
 * constructor claims a COM port number, starts the Linux relay with the claim's link path and a
 * loopback port, and accepts the relay's connection. The socket then carries the port's bytes.
 * ReadRaw and Write move bytes over that socket. Hangup half-closes the socket and drains it until
 * the relay closes its end, which the relay does only after removing its link. Winsock is started
 * once per process by a function-local static before the first socket is made.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

#include "PtyPeer.h"
#include "WinePorts.h"

namespace ulvane::test {

namespace {

struct TWinsock {
  TWinsock() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};

// Whether s becomes readable within ms.
bool Readable(SOCKET s, long ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // The milliseconds are split into seconds and microseconds; for example, 2500 gives {2, 500000}.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}

}  // namespace

TPtyPeer::TPtyPeer() : socket_(INVALID_SOCKET), claim_(std::make_unique<TComClaim>()) {
  // Started once, on the first construction, and never cleaned up before the process ends.
  static TWinsock winsock;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the zeroed addr, so bind picks a free loopback port, which getsockname
  // writes back for the relay's command line.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    throw std::runtime_error("no loopback socket for the relay");
  const std::string relay = std::string(ULVANE_PTY_RELAY) + " --link " + claim_->LinkPath() + " --connect " +
                            std::to_string(ntohs(addr.sin_port));
  // The relay links the port before it connects: once accepted, it opens.
  SOCKET s = INVALID_SOCKET;
  // The listener is polled for up to 20 s before accept, so a relay that fails to start cannot
  // block the test forever.
  if (StartLinux(relay) && Readable(listener, 20000)) s = ::accept(listener, nullptr, nullptr);
  ::closesocket(listener);
  if (s == INVALID_SOCKET) throw std::runtime_error("the pseudo-terminal relay did not connect");
  // Turns off Nagle's delay, so short frames go out at once instead of waiting to be merged.
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  socket_ = s;
  path_ = claim_->PortPath();
}

TPtyPeer::~TPtyPeer() { Hangup(); }

// Returns once the relay has hung up and taken its link away: it closes its
// end of the socket last.
void TPtyPeer::Hangup() {
  if (socket_ == INVALID_SOCKET) return;
  ::shutdown(socket_, SD_SEND);
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // A recv of 0, an orderly close, or an error ends the wait; any data still arriving is
    // discarded, and after 5 s the socket is closed anyway.
    if (Readable(socket_, 100) && ::recv(socket_, buf, sizeof buf, 0) <= 0) break;
  }
  ::closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

Bytes TPtyPeer::ReadRaw(size_t max, std::chrono::milliseconds timeout) {
  Bytes out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < max && socket_ != INVALID_SOCKET) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // If no data comes within the time left, the read ends early with what it has; a closed or
    // failed recv below ends it too.
    if (left.count() <= 0 || !Readable(socket_, long(left.count()))) break;
    char buf[4096];
    // Capped by the buffer and by the room left, so out never exceeds max.
    const int n = ::recv(socket_, buf, int(std::min(sizeof buf, max - out.size())), 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void TPtyPeer::Write(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int n = ::send(socket_, reinterpret_cast<const char*>(bytes.data()) + done, int(bytes.size() - done), 0);
    if (n <= 0) throw std::runtime_error("relay write failed");
    done += size_t(n);
  }
}

}  // namespace ulvane::test
