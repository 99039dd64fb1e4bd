/*
 * Simulates connections as entries in a map, turning socket calls into state changes and messages
 * posted to the window given to WSAAsyncSelect. A send lets the first piece arrive, and the recv
 * that takes a piece's last byte brings in the next one or the peer's close, so the component's
 * own reads drive the script forward. Lookups are answered at once, the asynchronous ones through
 * the same message queue. WSAAsyncSelect has to come before connect, because an event nobody has
 * asked for yet is dropped and not repeated later.
 */
#include "support/FakeSocketLibrary.h"

#include <netinet/in.h>

#include <cstring>

#include "platform/MessageQueue.h"
#include "support/ScriptedSocketLibrary.h"

namespace support {

using platform::SOCKET_ERROR;

FakeSocketLibrary::FakeSocketLibrary(std::vector<std::vector<std::string>> Scripts)
    : Scripts_(std::move(Scripts)) {}

int FakeSocketLibrary::Fail(int Error) {
  WSASetLastError(Error);
  return SOCKET_ERROR;
}

// Null for a handle that was never opened or is already closed. The pointer stays good while other
// sockets come and go, since map entries do not move, but not past this socket's own closesocket.
FakeSocketLibrary::Socket* FakeSocketLibrary::Find(SOCKET s) {
  auto it = Sockets_.find(s);
  return it == Sockets_.end() ? nullptr : &it->second;
}

void FakeSocketLibrary::Notify(SOCKET s, Socket& Sock, long Event) {
  if ((Sock.Events & Event) != 0 && Sock.Window != 0)
    platform::PostMessage(Sock.Window, Sock.Message, s, platform::MakeSelectReply(Event, 0));
}

// Empty pieces are skipped because recv would find no bytes after their notification and answer
// WSAEWOULDBLOCK, and with nothing read, no further piece would be fetched.
void FakeSocketLibrary::Arrive(SOCKET s, Socket& Sock) {
  while (!Sock.Pieces.empty() && Sock.Pieces.front().empty()) Sock.Pieces.pop_front();
  if (Sock.Pieces.empty()) {
    // A responder's socket waits for its next answer.
    if (Responder_ && !Sock.CloseWhenRead) return;
    if (!Sock.PeerClosed) {
      // Set before the message is handled, so a recv that comes first already sees the end and
      // returns 0.
      Sock.PeerClosed = true;
      Notify(s, Sock, platform::FD_CLOSE);
    }
    return;
  }
  Sock.Current = std::move(Sock.Pieces.front());
  Sock.Pieces.pop_front();
  Sock.Pos = 0;
  Notify(s, Sock, platform::FD_READ);
}

platform::SOCKET FakeSocketLibrary::socket(int af, int, int) {
  if (af != AF_INET && af != AF_INET6) return Fail(platform::WSAEAFNOSUPPORT);
  const SOCKET s = NextSocket_++;
  Socket& Sock = Sockets_[s];
  Sock.Family = af;
  // The index is taken before the new entry is added, so it points at that entry. Entries of Sent_
  // outlive closesocket, which keeps indexes in opening order.
  Sock.Index = Sent_.size();
  Sent_.emplace_back();
  if (NextScript_ < Scripts_.size())
    Sock.Pieces.assign(Scripts_[NextScript_].begin(), Scripts_[NextScript_].end());
  ++NextScript_;
  return s;
}

int FakeSocketLibrary::WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
  Socket* Sock = Find(s);
  if (Sock == nullptr) return Fail(platform::WSAENOTSOCK);
  Sock->Window = hwnd;
  Sock->Message = message;
  Sock->Events = events;
  return 0;
}

// Behaves like a non-blocking connect: the call reports WSAEWOULDBLOCK and success follows as
// FD_CONNECT, then FD_WRITE. The socket counts as connected right away, so a send before those
// messages are handled is accepted too.
int FakeSocketLibrary::connect(SOCKET s, const sockaddr*, int) {
  Socket* Sock = Find(s);
  if (Sock == nullptr) return Fail(platform::WSAENOTSOCK);
  Sock->Connected = true;
  Notify(s, *Sock, platform::FD_CONNECT);
  Notify(s, *Sock, platform::FD_WRITE);
  return Fail(platform::WSAEWOULDBLOCK);
}

int FakeSocketLibrary::send(SOCKET s, const char* buf, int len, int) {
  Socket* Sock = Find(s);
  if (Sock == nullptr) return Fail(platform::WSAENOTSOCK);
  if (!Sock->Connected) return Fail(platform::WSAENOTCONN);
  if (len <= 0) return 0;
  Sent_[Sock->Index].append(buf, static_cast<std::size_t>(len));
  if (Responder_) {
    std::vector<std::string> arrive;
    bool close = false;
    // The view points into the caller's buffer, so a responder that needs the bytes later has to
    // copy them.
    Responder_(Sock->Index, std::string_view(buf, static_cast<std::size_t>(len)), arrive, close);
    Sock->Pieces.insert(Sock->Pieces.end(), arrive.begin(), arrive.end());
    Sock->CloseWhenRead = Sock->CloseWhenRead || close;
    // A piece still being read must not be replaced, or its unread bytes would be lost; the recv
    // that finishes it fetches the new ones. With nothing pending, no recv would do that, so the
    // arrival starts here.
    if (Sock->Current.empty() && !Sock->PeerClosed) Arrive(s, *Sock);
    return len;
  }
  if (!Sock->Started) {
    Sock->Started = true;
    Arrive(s, *Sock);
  }
  return len;
}

// Each buffer goes through send on its own, so a responder sees two buffers as two calls. An error
// is returned only if nothing was taken before it; otherwise the count so far is.
int FakeSocketLibrary::WSASend(SOCKET s, const platform::WSABUF* buffers, int count, int flags) {
  int total = 0;
  for (int i = 0; i < count; ++i) {
    const int n = send(s, buffers[i].buf, static_cast<int>(buffers[i].len), flags);
    if (n < 0) return total > 0 ? total : n;
    total += n;
  }
  return total;
}

// One call never reads across two pieces. A 10-byte piece read with len 4 gives 4, 4 and 2 bytes:
// the first two reads post FD_READ again, the third lets the next piece arrive.
int FakeSocketLibrary::recv(SOCKET s, char* buf, int len, int) {
  Socket* Sock = Find(s);
  if (Sock == nullptr) return Fail(platform::WSAENOTSOCK);
  if (len <= 0) return 0;
  const std::size_t available = Sock->Current.size() - Sock->Pos;
  if (available == 0) {
    if (Sock->PeerClosed) return 0;
    return Fail(platform::WSAEWOULDBLOCK);
  }
  const std::size_t n = std::min(available, static_cast<std::size_t>(len));
  std::memcpy(buf, Sock->Current.data() + Sock->Pos, n);
  Sock->Pos += n;
  if (Sock->Pos == Sock->Current.size()) {
    Sock->Current.clear();
    Sock->Pos = 0;
    Arrive(s, *Sock);
  } else {
    // As the platform does: data left after a read is announced again.
    Notify(s, *Sock, platform::FD_READ);
  }
  return static_cast<int>(n);
}

int FakeSocketLibrary::ioctlsocket(SOCKET s, long cmd, unsigned long* argp) {
  Socket* Sock = Find(s);
  if (Sock == nullptr) return Fail(platform::WSAENOTSOCK);
  // Counts only the rest of the piece that has arrived, not those still queued. Other commands
  // succeed without effect.
  if (cmd == platform::FIONREAD_CMD) *argp = Sock->Current.size() - Sock->Pos;
  return 0;
}

int FakeSocketLibrary::shutdown(SOCKET s, int) {
  return Find(s) ? 0 : Fail(platform::WSAENOTSOCK);
}

int FakeSocketLibrary::setsockopt(SOCKET s, int, int, const char*, int) {
  return Find(s) ? 0 : Fail(platform::WSAENOTSOCK);
}

int FakeSocketLibrary::bind(SOCKET s, const sockaddr*, int) {
  return Find(s) ? 0 : Fail(platform::WSAENOTSOCK);
}

namespace {
int LoopbackAddress(int Family, std::uint16_t Port, sockaddr* Name, int* Length) {
  sockaddr_storage storage{};
  int size = 0;
  if (Family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(Port);
    size = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(Port);
    size = sizeof(sockaddr_in);
  }
  // Length holds the room on entry and the size used on return. It is checked before the copy, so
  // a buffer too small for the family is left untouched.
  if (Length == nullptr || *Length < size) return -1;
  std::memcpy(Name, &storage, static_cast<std::size_t>(size));
  *Length = size;
  return 0;
}
}  // namespace

int FakeSocketLibrary::getsockname(SOCKET s, sockaddr* name, int* namelen) {
  Socket* Sock = Find(s);
  if (Sock == nullptr) return Fail(platform::WSAENOTSOCK);
  return LoopbackAddress(Sock->Family, 40000, name, namelen) == 0 ? 0 : Fail(platform::WSAEFAULT);
}

int FakeSocketLibrary::getpeername(SOCKET s, sockaddr* name, int* namelen) {
  Socket* Sock = Find(s);
  if (Sock == nullptr) return Fail(platform::WSAENOTSOCK);
  if (!Sock->Connected) return Fail(platform::WSAENOTCONN);
  return LoopbackAddress(Sock->Family, 80, name, namelen) == 0 ? 0 : Fail(platform::WSAEFAULT);
}

// Drops the pieces not yet read. Messages already posted for the socket still come, but handles
// only count up, so they cannot be taken for those of a newer socket.
int FakeSocketLibrary::closesocket(SOCKET s) {
  return Sockets_.erase(s) > 0 ? 0 : Fail(platform::WSAENOTSOCK);
}

// The buffer is filled before the call returns, but the result is announced by a posted message,
// so the caller has the handle before it handles the completion. The reply carries the length
// where a socket event's reply has the event.
platform::HANDLE FakeSocketLibrary::WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* name,
                                                        char* buffer, int length) {
  const HANDLE handle = NextLookup_++;
  Lookups_[handle] = true;
  const unsigned error =
      WriteAddrInfo(name, {"127.0.0.1"}, buffer, length) ? 0u : unsigned{platform::WSAENOBUFS};
  platform::PostMessage(hwnd, message, handle,
                        platform::MakeSelectReply(static_cast<unsigned>(length), error));
  return handle;
}

platform::HANDLE FakeSocketLibrary::WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name,
                                                          char* buffer, int length) {
  const HANDLE handle = NextLookup_++;
  Lookups_[handle] = true;
  const unsigned error = WriteHostEntry(name, {htonl(INADDR_LOOPBACK)}, buffer, length)
                             ? 0u
                             : unsigned{platform::WSAENOBUFS};
  platform::PostMessage(hwnd, message, handle,
                        platform::MakeSelectReply(static_cast<unsigned>(length), error));
  return handle;
}

// The result lives in a buffer per thread and is overwritten by the next call on that thread.
hostent* FakeSocketLibrary::gethostbyname(const char* name) {
  thread_local char Buffer[1024];
  if (name == nullptr || !WriteHostEntry(name, {htonl(INADDR_LOOPBACK)}, Buffer, sizeof Buffer)) {
    WSASetLastError(platform::WSAENOBUFS);
    return nullptr;
  }
  return reinterpret_cast<hostent*>(Buffer);
}

protoent* FakeSocketLibrary::getprotobyname(const char* name) {
  // The system's reads its file every time; the two the components ask for are fixed.
  thread_local protoent Entry{};
  thread_local char* NoAliases[] = {nullptr};
  const std::string Name = name ? name : "";
  if (Name != "tcp" && Name != "udp") return TPosixSocketLibrary::getprotobyname(name);
  Entry.p_name = const_cast<char*>(Name == "tcp" ? "tcp" : "udp");
  Entry.p_aliases = NoAliases;
  Entry.p_proto = Name == "tcp" ? IPPROTO_TCP : IPPROTO_UDP;
  return &Entry;
}

int FakeSocketLibrary::getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                                   addrinfo** res) {
  addrinfo Numeric = hints ? *hints : addrinfo{};
  Numeric.ai_flags |= AI_NUMERICHOST;
  if (node == nullptr || TPosixSocketLibrary::getaddrinfo(node, service, &Numeric, res) == 0)
    return node == nullptr ? TPosixSocketLibrary::getaddrinfo(node, service, hints, res) : 0;
  // A caller that accepts only literal addresses gets the real error for a name, not a loopback
  // address.
  if (hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0)
    return TPosixSocketLibrary::getaddrinfo(node, service, hints, res);
  const bool Six = hints != nullptr && hints->ai_family == AF_INET6;
  return TPosixSocketLibrary::getaddrinfo(Six ? "::1" : "127.0.0.1", service, &Numeric, res);
}

int FakeSocketLibrary::WSACancelAsyncRequest(HANDLE request) {
  return Lookups_.erase(request) > 0 ? 0 : Fail(platform::WSAEINVAL);
}

}  // namespace support
