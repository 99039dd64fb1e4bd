/*
 * Gives tests real TCP sockets on the loopback interface, built on plain system calls. BoundSocket
 * makes the bound descriptor that a listener then listens on and a refusing port merely holds.
 * Accept hands each connection over as a peer that owns its descriptor. Waits turn a duration into
 * one fixed end time and poll against it, so interrupted calls and partial reads do not stretch
 * the deadline.
 */
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

// 127.0.0.1 or ::1 with the port.
sockaddr_storage LoopbackAddress(LoopbackFamily family, std::uint16_t port, socklen_t& length) {
  sockaddr_storage storage{};
  if (family == LoopbackFamily::kIPv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(storage);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof a;
  }
  return storage;
}

// A socket bound to the loopback address of `family` on `port`, or on a port chosen by the
// system when `port` is 0.
int BoundSocket(std::uint16_t& port, LoopbackFamily family = LoopbackFamily::kIPv4) {
  int fd =
      ::socket(family == LoopbackFamily::kIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  socklen_t length = 0;
  sockaddr_storage a = LoopbackAddress(family, port, length);
  // With port 0 the kernel picks the number during bind, so getsockname has to follow it to learn
  // which one; the result goes back to the caller through port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  port = family == LoopbackFamily::kIPv6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
  return fd;
}

std::uint16_t PortOf(int fd, bool remote) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  int rc = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // A descriptor that is closed or not connected yields port 0 instead of an exception.
  if (rc != 0) return 0;
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
}

// Rounds down and stops at 0: 1.9 ms left gives 1, and a deadline already passed gives 0. A
// negative number would make poll wait forever, while 0 still checks once for data that is already
// there.
int MillisecondsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// The source is left with -1, so just one of the two objects closes the descriptor.
LoopbackPeer::LoopbackPeer(LoopbackPeer&& Other) noexcept
    : Fd_(std::exchange(Other.Fd_, -1)), SawReset_(Other.SawReset_) {}

LoopbackPeer& LoopbackPeer::operator=(LoopbackPeer&& Other) noexcept {
  if (this != &Other) {
    // The connection held so far is closed before its descriptor is overwritten, else it would
    // leak.
    Close();
    Fd_ = std::exchange(Other.Fd_, -1);
    SawReset_ = Other.SawReset_;
  }
  return *this;
}

LoopbackPeer::~LoopbackPeer() {
  Close();
}

std::uint16_t LoopbackPeer::LocalPort() const {
  return PortOf(Fd_, false);
}
std::uint16_t LoopbackPeer::RemotePort() const {
  return PortOf(Fd_, true);
}

// A close or reset by the other side also counts as readable; the recv that follows tells them
// apart. Poll ignores a negative descriptor, so an invalid peer waits out the deadline and gets
// false.
bool LoopbackPeer::WaitReadable(Clock::time_point End) const {
  for (;;) {
    pollfd p{Fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, MillisecondsLeft(End));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool LoopbackPeer::Write(std::string_view Bytes) {
  while (!Bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would end the test process.
    ssize_t n = ::send(Fd_, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // One send may take only part of the data: if 65536 of 100000 bytes go out, the loop continues
    // with the remaining 34464.
    Bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string LoopbackPeer::Read(std::size_t Count, std::chrono::milliseconds Deadline) {
  const Clock::time_point end = Clock::now() + Deadline;
  std::string got;
  char buf[65536];
  while (got.size() < Count && WaitReadable(end)) {
    // Never asks for more than is missing, so bytes beyond Count stay in the socket for the next
    // read. With Count 70000 the first recv may take 65536 and the next one at most 4464.
    std::size_t want = std::min(sizeof buf, Count - got.size());
    ssize_t n = ::recv(Fd_, buf, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SawReset_ = n < 0 && errno == ECONNRESET;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

std::string LoopbackPeer::ReadToEnd(std::chrono::milliseconds Deadline) {
  const Clock::time_point end = Clock::now() + Deadline;
  std::string got;
  char buf[65536];
  // Cleared first, so that a run ending at the deadline does not report a reset seen earlier.
  SawReset_ = false;
  while (WaitReadable(end)) {
    ssize_t n = ::recv(Fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SawReset_ = n < 0 && errno == ECONNRESET;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

bool LoopbackPeer::WaitForClose(std::chrono::milliseconds Deadline) {
  const Clock::time_point end = Clock::now() + Deadline;
  char buf[65536];
  SawReset_ = false;
  while (WaitReadable(end)) {
    ssize_t n = ::recv(Fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    // Any other recv error counts as closed too, but only ECONNRESET sets the flag.
    if (n < 0) {
      SawReset_ = errno == ECONNRESET;
      return true;
    }
  }
  return false;
}

void LoopbackPeer::ShutdownWrite() {
  if (Fd_ >= 0) ::shutdown(Fd_, SHUT_WR);
}

void LoopbackPeer::Close() {
  if (Fd_ >= 0) ::close(std::exchange(Fd_, -1));
}

void LoopbackPeer::Reset() {
  if (Fd_ < 0) return;
  // Lingering switched on with a time of zero makes close drop unsent data and send RST instead of
  // FIN.
  linger l{1, 0};
  ::setsockopt(Fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

LoopbackListener::LoopbackListener(LoopbackFamily Family) {
  Fd_ = BoundSocket(Port_, Family);
  if (::listen(Fd_, 16) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    Close();
    throw std::runtime_error("listen failed");
  }
}

LoopbackListener::~LoopbackListener() {
  Close();
}

LoopbackPeer LoopbackListener::Accept(std::chrono::milliseconds Deadline) {
  const Clock::time_point end = Clock::now() + Deadline;
  for (;;) {
    pollfd p{Fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, MillisecondsLeft(end));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return LoopbackPeer();
    int fd = ::accept4(Fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return LoopbackPeer(fd);
    // ECONNABORTED means the client gave up between poll and accept; the loop then waits for
    // another one within the same deadline.
    if (errno != EINTR && errno != ECONNABORTED) return LoopbackPeer();
  }
}

void LoopbackListener::Close() {
  if (Fd_ >= 0) ::close(std::exchange(Fd_, -1));
}

RefusingPort::RefusingPort(LoopbackFamily Family) {
  Fd_ = BoundSocket(Port_, Family);
}

RefusingPort RefusingPort::InBothFamilies(bool ForListener) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int off = 0, on = 1;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  socklen_t length = sizeof a;
  // Both options must be set before bind, which is where the kernel checks for conflicts.
  // IPV6_V6ONLY is cleared explicitly because its default is a system setting, and with it on the
  // IPv4 side would stay unclaimed.
  if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      (ForListener && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind to [::] failed");
  }
  return RefusingPort(fd, ntohs(a.sin6_port));
}

RefusingPort::~RefusingPort() {
  if (Fd_ >= 0) ::close(Fd_);
}

}  // namespace support
