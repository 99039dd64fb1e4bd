// Socket procedures over POSIX. Every call handles EINTR, every socket is close-on-exec,
// every send uses MSG_NOSIGNAL, and every failure leaves its number in the thread's last
// error in the platform's numbering.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/PosixSocketLibrary.h"
#include "platform/SocketTable.h"
#include "platform/WindowRegistry.h"

namespace platform {

using detail::TSocketTable;

namespace {
// Successful calls leave the old number in place, so it has a meaning only right after a call that
// failed.
thread_local int t_lastError = 0;
std::atomic<int> g_startups{0};

// Returns SOCKET_ERROR so that a caller can record the error and leave in one statement.
int Fail(int error) {
  t_lastError = error;
  return SOCKET_ERROR;
}
// Must run before anything else that could change errno; where another call comes first, the code
// below saves errno and uses Fail.
int FailErrno() {
  return Fail(MapErrno(errno));
}

// The descriptor of a socket; sets WSAENOTSOCK when there is none.
int FdOf(SOCKET s) {
  // A SOCKET is a key into the table, not a descriptor, so each system call needs this translation
  // first.
  int fd = TSocketTable::Instance().Fd(s);
  if (fd < 0) t_lastError = WSAENOTSOCK;
  return fd;
}

bool IsNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // When the flags cannot be read, the socket counts as blocking.
  return flags >= 0 && (flags & O_NONBLOCK);
}

bool SetNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  // Only O_NONBLOCK changes; the other status flags are written back as they were read.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Errors that end a connect attempt; the platform reports them through FD_CONNECT.
bool IsConnectOutcome(int err) {
  return err == ECONNREFUSED || err == ETIMEDOUT || err == ENETUNREACH || err == EHOSTUNREACH;
}
}  // namespace

int TPosixSocketLibrary::StartupCount() {
  return g_startups.load();
}
int TPosixSocketLibrary::OpenSocketCount() {
  return TSocketTable::Instance().Count();
}

int TPosixSocketLibrary::WSAStartup(std::uint16_t version, WSADATA* data) {
  if (data) {
    // The requested version is echoed back whatever it is; no version is refused.
    data->wVersion = version;
    data->wHighVersion = 0x0101;
  }
  ++g_startups;
  return 0;
}

int TPosixSocketLibrary::WSACleanup() {
  // A clean-up without a matching start-up is an error, which keeps the count from being lowered
  // when it is already zero.
  if (g_startups.load() <= 0) return Fail(WSANOTINITIALISED);
  --g_startups;
  return 0;
}

void TPosixSocketLibrary::WSASetLastError(int error) {
  t_lastError = error;
}
int TPosixSocketLibrary::WSAGetLastError() {
  return t_lastError;
}

SOCKET TPosixSocketLibrary::socket(int af, int type, int protocol) {
  if (af != AF_INET && af != AF_INET6) {
    t_lastError = WSAEAFNOSUPPORT;
    return INVALID_SOCKET;
  }
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the descriptor.
  int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    t_lastError = MapErrno(errno);
    return INVALID_SOCKET;
  }
  if (type == SOCK_STREAM) {
    // Each receive then tells what it left behind, which spares asking after it.
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_INQ, &on, sizeof on);
  }
  // Ownership of the descriptor moves into the table here; closesocket gives it up again by
  // removing the entry.
  return TSocketTable::Instance().Add(TUniqueFd(fd));
}

int TPosixSocketLibrary::closesocket(SOCKET s) {
  if (!TSocketTable::Instance().Remove(s)) return Fail(WSAENOTSOCK);
  return 0;
}

int TPosixSocketLibrary::shutdown(SOCKET s, int how) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (::shutdown(fd, how) != 0) return FailErrno();
  return 0;
}

int TPosixSocketLibrary::setsockopt(SOCKET s, int level, int optname, const char* optval,
                                    int optlen) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (optval == nullptr || optlen < 0) return Fail(WSAEFAULT);
  int rc;
  if (level == SOL_SOCKET && optname == SO_LINGER) {
    if (optlen < static_cast<int>(sizeof(WinLinger))) return Fail(WSAEFAULT);
    WinLinger w;
    std::memcpy(&w, optval, sizeof w);
    // The caller passes the platform's linger layout, so its fields are converted one by one. Any
    // non-zero l_onoff becomes 1. The memcpy above avoids relying on the alignment of optval.
    linger l{w.l_onoff ? 1 : 0, static_cast<int>(w.l_linger)};
    rc = ::setsockopt(fd, level, optname, &l, sizeof l);
  } else {
    rc = ::setsockopt(fd, level, optname, optval, static_cast<socklen_t>(optlen));
  }
  return rc == 0 ? 0 : FailErrno();
}

int TPosixSocketLibrary::send(SOCKET s, const char* buf, int len, int flags) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which would end the process by default.
    n = ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // Saved first, because the table call may change errno before it is mapped.
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) TSocketTable::Instance().SendWouldBlock(s);
    return Fail(MapErrno(err));
  }
  // A short send means the socket's buffer is full: the caller stops there and relies on
  // the write notification, exactly as after a would-block.
  if (n < len) TSocketTable::Instance().SendWouldBlock(s);
  return static_cast<int>(n);
}

int TPosixSocketLibrary::WSASend(SOCKET s, const WSABUF* buffers, int count, int flags) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (count < 0 || (count > 0 && buffers == nullptr)) return Fail(WSAEINVAL);
  std::size_t offered = 0;
  for (int i = 0; i < count; ++i) offered += buffers[i].len;
  // The result is an int, so a larger total could not be reported. This is checked before anything
  // is sent, so a refused call has sent nothing.
  if (offered > static_cast<std::size_t>(INT_MAX)) return Fail(WSAEINVAL);
  // The platform's call takes any number of buffers; sendmsg takes them in pieces.
  constexpr int kPiece = 128;
  iovec iov[kPiece];
  std::size_t total = 0;
  for (int first = 0; first < count; first += kPiece) {
    // For example, 300 buffers go out as pieces of 128, 128 and 44. The loop moves to the next
    // piece only when the current one was taken whole, so the bytes sent are always a prefix of
    // those offered.
    const int pieces = std::min(kPiece, count - first);
    std::size_t want = 0;
    for (int i = 0; i < pieces; ++i) {
      iov[i].iov_base = const_cast<char*>(buffers[first + i].buf);
      iov[i].iov_len = buffers[first + i].len;
      want += iov[i].iov_len;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(pieces);
    ssize_t n;
    do {
      n = ::sendmsg(fd, &msg, flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) TSocketTable::Instance().SendWouldBlock(s);
      // Bytes of earlier pieces were taken: they count, and the error shows again on the
      // caller's next attempt.
      if (total > 0) break;
      return Fail(MapErrno(err));
    }
    total += static_cast<std::size_t>(n);
    // As with send: a short send means the buffer is full, so the write notification follows.
    if (static_cast<std::size_t>(n) < want) {
      TSocketTable::Instance().SendWouldBlock(s);
      break;
    }
  }
  // With a count of 0 the loop never runs, and the result is 0 without a system call.
  return static_cast<int>(total);
}

int TPosixSocketLibrary::recv(SOCKET s, char* buf, int len, int flags) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  iovec data{buf, static_cast<size_t>(std::max(len, 0))};
  // Room for one control message carrying an int, aligned because the kernel's data is read as a
  // cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  ssize_t n;
  do {
    // recvmsg uses the control length for both input and output, so every attempt sets it again.
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    n = ::recvmsg(fd, &message, flags);
  } while (n < 0 && errno == EINTR);
  // Kept for the return below, since the table call in between may change errno.
  int err = errno;
  // -1 stands for "not known": the receive failed, was a peek, or brought no count. Otherwise this
  // is what remains after the read: with 1000 bytes waiting and 400 taken, it is 600. A peek
  // removes nothing, so its count is not used.
  int left = -1;
  if (n >= 0 && (flags & MSG_PEEK) == 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_TCP && c->cmsg_type == TCP_CM_INQ)
        std::memcpy(&left, CMSG_DATA(c), sizeof left);
    }
  }
  // Any receive re-enables the read notification, as on the platform.
  TSocketTable::Instance().Received(s, left);
  if (n < 0) return Fail(MapErrno(err));
  return static_cast<int>(n);
}

int TPosixSocketLibrary::ReceivedPending(SOCKET s, unsigned long* argp) {
  if (argp == nullptr) return Fail(WSAEFAULT);
  // Answers from the count the last receive recorded, which saves a system call; a negative value
  // means there is none, and the system is asked instead.
  const int left = TSocketTable::Instance().LeftAfterReceive(s);
  if (left < 0) return ioctlsocket(s, FIONREAD_CMD, argp);
  *argp = static_cast<unsigned long>(left);
  return 0;
}

std::uint16_t TPosixSocketLibrary::ntohs(std::uint16_t v) {
  return ::ntohs(v);
}
std::uint16_t TPosixSocketLibrary::htons(std::uint16_t v) {
  return ::htons(v);
}

char* TPosixSocketLibrary::inet_ntoa(in_addr in) {
  // One text per thread: the next call on the same thread overwrites it, so a caller that needs
  // two addresses must copy the first.
  thread_local char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

std::uint32_t TPosixSocketLibrary::inet_addr(const char* cp) {
  if (cp == nullptr) return INADDR_NONE;
  return ::inet_addr(cp);
}

int TPosixSocketLibrary::inet_pton(int af, const char* src, void* dst) {
  if (src == nullptr || dst == nullptr) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  if (af != AF_INET && af != AF_INET6) {
    t_lastError = WSAEAFNOSUPPORT;
    return SOCKET_ERROR;
  }
  // Malformed text gives 0 and leaves the last error alone; SOCKET_ERROR is kept for null pointers
  // and unsupported families.
  return ::inet_pton(af, src, dst) == 1 ? 1 : 0;
}

const char* TPosixSocketLibrary::inet_ntop(int af, const void* src, char* dst, std::size_t size) {
  if (src == nullptr || dst == nullptr) {
    t_lastError = WSAEFAULT;
    return nullptr;
  }
  if (af != AF_INET && af != AF_INET6) {
    t_lastError = WSAEAFNOSUPPORT;
    return nullptr;
  }
  const char* text = ::inet_ntop(af, src, dst, static_cast<socklen_t>(size));
  // A buffer too small for the text ends here, through ENOSPC.
  if (text == nullptr) t_lastError = MapErrno(errno);
  return text;
}

int TPosixSocketLibrary::getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                                     addrinfo** res) {
  // Unlike the other calls, this one returns the error number itself as well as recording it, and
  // in the platform's numbering rather than as an EAI code.
  if (res == nullptr) return t_lastError = WSAEFAULT;
  *res = nullptr;
  const int rc = ::getaddrinfo(node, service, hints, res);
  if (rc == 0) return 0;
  *res = nullptr;
  // errno goes along because EAI_SYSTEM says only that the reason is there.
  t_lastError = MapResolverError(rc, errno);
  return t_lastError;
}

void TPosixSocketLibrary::freeaddrinfo(addrinfo* ai) {
  if (ai != nullptr) ::freeaddrinfo(ai);
}

// Walks the addrinfo chain that starts at the front of the buffer and copies the addresses out, so
// the list stays usable after the buffer is gone. The resolver's order is kept, and a null buffer
// gives an empty list.
std::vector<TSocketAddress> AddrInfoList(const char* buffer) {
  std::vector<TSocketAddress> list;
  if (buffer == nullptr) return list;
  for (const auto* info = reinterpret_cast<const addrinfo*>(buffer); info != nullptr;
       info = info->ai_next) {
    if (info->ai_addr == nullptr) continue;
    if (info->ai_family != AF_INET && info->ai_family != AF_INET6) continue;
    // Guards the memcpy below: a longer address would run past the storage.
    if (info->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TSocketAddress address;
    std::memcpy(&address.storage, info->ai_addr, info->ai_addrlen);
    address.length = static_cast<int>(info->ai_addrlen);
    list.push_back(address);
  }
  return list;
}

int TPosixSocketLibrary::ioctlsocket(SOCKET s, long cmd, unsigned long* argp) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (argp == nullptr) return Fail(WSAEFAULT);
  if (cmd == FIONBIO_CMD) {
    return SetNonBlocking(fd, *argp != 0) ? 0 : FailErrno();
  }
  if (cmd == FIONREAD_CMD) {
    // FIONREAD writes an int. Passing argp directly would fill only part of an unsigned long where
    // that type is wider, so the value goes through a local.
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0) return FailErrno();
    *argp = static_cast<unsigned long>(pending);
    return 0;
  }
  return Fail(WSAEINVAL);
}

int TPosixSocketLibrary::getsockname(SOCKET s, sockaddr* name, int* namelen) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (name == nullptr || namelen == nullptr || *namelen < 0) return Fail(WSAEFAULT);
  // namelen goes in as the room available and comes back as the address's real size, which can
  // exceed that room when the address was cut short.
  socklen_t len = static_cast<socklen_t>(*namelen);
  if (::getsockname(fd, name, &len) != 0) return FailErrno();
  *namelen = static_cast<int>(len);
  return 0;
}

int TPosixSocketLibrary::getpeername(SOCKET s, sockaddr* name, int* namelen) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (name == nullptr || namelen == nullptr || *namelen < 0) return Fail(WSAEFAULT);
  socklen_t len = static_cast<socklen_t>(*namelen);
  // Also fails on a socket that has no peer; WSAAsyncSelect uses the same system call to find out
  // whether a socket is connected.
  if (::getpeername(fd, name, &len) != 0) return FailErrno();
  *namelen = static_cast<int>(len);
  return 0;
}

int TPosixSocketLibrary::bind(SOCKET s, const sockaddr* name, int namelen) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (name == nullptr || namelen < 0) return Fail(WSAEFAULT);
  if (::bind(fd, name, static_cast<socklen_t>(namelen)) != 0) return FailErrno();
  return 0;
}

// A blocking socket gets its final result from this call. A non-blocking one usually gets
// WSAEWOULDBLOCK, and the outcome follows through the table as a notification. The table is told
// which case applies: connected at once, started, or failed at once.
int TPosixSocketLibrary::connect(SOCKET s, const sockaddr* name, int namelen) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (name == nullptr || namelen < 0) return Fail(WSAEFAULT);
  TSocketTable& table = TSocketTable::Instance();
  int rc = ::connect(fd, name, static_cast<socklen_t>(namelen));
  if (rc == 0) {
    table.ConnectedAtOnce(s);
    return 0;
  }
  // Saved before IsNonBlocking, whose fcntl may change errno.
  int err = errno;
  if (IsNonBlocking(fd)) {
    // An interrupted connect carries on in the background, so for a non-blocking socket EINTR
    // means the same as EINPROGRESS.
    if (err == EINPROGRESS || err == EINTR) {
      table.ConnectStarted(s);
      return Fail(WSAEWOULDBLOCK);
    }
    if (IsConnectOutcome(err)) {
      // The platform never fails a non-blocking connect at once for these; it reports
      // them with the connect notification.
      table.ConnectFailedAtOnce(s, MapErrno(err));
      return Fail(WSAEWOULDBLOCK);
    }
    // Other errors, such as a bad argument, are returned directly and bring no notification.
    return Fail(MapErrno(err));
  }
  if (err == EINTR) {
    // A blocking connect interrupted by a signal goes on in the background: wait for it.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    socklen_t len = sizeof err;
    // Once the socket is writable the attempt is over, and SO_ERROR holds its result: 0 for
    // connected, otherwise the errno value. It replaces the EINTR in err, so the return below
    // reports the true cause.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
      table.ConnectedAtOnce(s);
      return 0;
    }
  }
  return Fail(MapErrno(err));
}

int TPosixSocketLibrary::WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  auto queue = detail::Windows()->QueueOf(hwnd);
  // Events of 0 ask for no notifications, so that call works even when the window is already gone;
  // it also leaves the socket's blocking mode as it is.
  if (events != 0 && !queue) return Fail(WSAEINVAL);
  if (events != 0 && !SetNonBlocking(fd, true)) return FailErrno();
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  // Only success matters here, not the address: a peer exists only on a connected socket. The
  // table needs this for sockets that were connected before notifications were requested.
  bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
  // Select can still find the socket missing although FdOf found it above, hence the second check.
  if (!TSocketTable::Instance().Select(s, hwnd, message, events, std::move(queue), connected))
    return Fail(WSAENOTSOCK);
  return 0;
}

}  // namespace platform
