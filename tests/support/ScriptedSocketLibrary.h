#pragma once
// The socket library over POSIX with single procedures replaced by a test's script.
// Every hook left empty runs the real procedure; a hook passes a call on with the
// matching RealXxx. Install the library for a scope with ScopedSocketLibrary.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/PosixSocketLibrary.h"

namespace support {

class ScriptedSocketLibrary : public platform::TPosixSocketLibrary {
 public:
  using SOCKET = platform::SOCKET;
  using HWND = platform::HWND;
  using UINT = platform::UINT;
  using HANDLE = platform::HANDLE;

  std::function<int(SOCKET, const char*, int, int)> Send;
  // The gathering send. Left empty, it goes through Send when that is scripted (one call per
  // buffer, as the base library does), else to the real gathering send.
  std::function<int(SOCKET, const platform::WSABUF*, int, int)> GatherSend;
  std::function<int(SOCKET, char*, int, int)> Recv;
  std::function<int(SOCKET)> CloseSocket;
  std::function<int(SOCKET, int, int, const char*, int)> SetSockOpt;
  std::function<HANDLE(HWND, UINT, const char*, char*, int)> AsyncGetHostByName;
  // The lookup of every address of a name (what the socket component's DnsLookup uses).
  std::function<HANDLE(HWND, UINT, const char*, char*, int)> AsyncGetAddrInfo;
  std::function<int(HANDLE)> CancelAsyncRequest;
  std::function<hostent*(const char*)> GetHostByName;
  std::function<int(SOCKET, const sockaddr*, int)> Connect;
  std::function<int(SOCKET, long, unsigned long*)> IoctlSocket;

  int send(SOCKET s, const char* buf, int len, int flags) override {
    return Send ? Send(s, buf, len, flags) : TPosixSocketLibrary::send(s, buf, len, flags);
  }
  int WSASend(SOCKET s, const platform::WSABUF* buffers, int count, int flags) override {
    if (GatherSend) return GatherSend(s, buffers, count, flags);
    if (Send) return TSocketLibrary::WSASend(s, buffers, count, flags);
    return TPosixSocketLibrary::WSASend(s, buffers, count, flags);
  }
  int recv(SOCKET s, char* buf, int len, int flags) override {
    return Recv ? Recv(s, buf, len, flags) : TPosixSocketLibrary::recv(s, buf, len, flags);
  }
  int closesocket(SOCKET s) override { return CloseSocket ? CloseSocket(s) : RealCloseSocket(s); }
  int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) override {
    return SetSockOpt ? SetSockOpt(s, level, optname, optval, optlen)
                      : TPosixSocketLibrary::setsockopt(s, level, optname, optval, optlen);
  }
  HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buffer,
                               int length) override {
    return AsyncGetHostByName
               ? AsyncGetHostByName(hwnd, message, name, buffer, length)
               : TPosixSocketLibrary::WSAAsyncGetHostByName(hwnd, message, name, buffer, length);
  }
  HANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* name, char* buffer,
                             int length) override {
    return AsyncGetAddrInfo
               ? AsyncGetAddrInfo(hwnd, message, name, buffer, length)
               : TPosixSocketLibrary::WSAAsyncGetAddrInfo(hwnd, message, name, buffer, length);
  }
  int WSACancelAsyncRequest(HANDLE request) override {
    return CancelAsyncRequest ? CancelAsyncRequest(request)
                              : TPosixSocketLibrary::WSACancelAsyncRequest(request);
  }
  hostent* gethostbyname(const char* name) override {
    return GetHostByName ? GetHostByName(name) : TPosixSocketLibrary::gethostbyname(name);
  }
  int connect(SOCKET s, const sockaddr* name, int namelen) override {
    return Connect ? Connect(s, name, namelen) : TPosixSocketLibrary::connect(s, name, namelen);
  }
  int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) override {
    return IoctlSocket ? IoctlSocket(s, cmd, argp) : TPosixSocketLibrary::ioctlsocket(s, cmd, argp);
  }
  // Not scriptable; watched, so that a test sees the sockets and their windows as the system
  // does.
  SOCKET socket(int af, int type, int protocol) override;
  int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) override;

  // The real procedures, for hooks that pass a call on.
  int RealSend(SOCKET s, const char* buf, int len, int flags) {
    return TPosixSocketLibrary::send(s, buf, len, flags);
  }
  int RealWSASend(SOCKET s, const platform::WSABUF* buffers, int count, int flags) {
    return TPosixSocketLibrary::WSASend(s, buffers, count, flags);
  }
  int RealRecv(SOCKET s, char* buf, int len, int flags) {
    return TPosixSocketLibrary::recv(s, buf, len, flags);
  }
  int RealCloseSocket(SOCKET s);
  int RealConnect(SOCKET s, const sockaddr* name, int namelen) {
    return TPosixSocketLibrary::connect(s, name, namelen);
  }
  int RealSetSockOpt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    return TPosixSocketLibrary::setsockopt(s, level, optname, optval, optlen);
  }
  HANDLE RealAsyncGetAddrInfo(HWND hwnd, UINT message, const char* name, char* buffer, int length) {
    return TPosixSocketLibrary::WSAAsyncGetAddrInfo(hwnd, message, name, buffer, length);
  }
  HANDLE RealAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buffer,
                                int length) {
    return TPosixSocketLibrary::WSAAsyncGetHostByName(hwnd, message, name, buffer, length);
  }

  // Fails the current call with a library error number: sets it and returns -1.
  int Fail(int Error) {
    WSASetLastError(Error);
    return platform::SOCKET_ERROR;
  }

  // The sockets opened through this library, in order, and how many of them the real
  // closesocket has not closed yet.
  const std::vector<SOCKET>& Opened() const { return Opened_; }
  int OpenCount() const { return OpenCount_; }
  // The window a socket's network events go to (as last asked for it); 0 before any.
  HWND SelectWindow(SOCKET s) const;
  // Posts the network event Event with Error for the socket Named to the window that the
  // events of Of go to, as the library posts its own: a test's early, stale or extra
  // notification. False when Of has no window.
  bool PostSelectEvent(SOCKET Of, SOCKET Named, long Event, int Error = 0);
  bool PostSelectEvent(SOCKET s, long Event, int Error = 0) {
    return PostSelectEvent(s, s, Event, Error);
  }

 private:
  struct SelectTarget {
    HWND Window = 0;
    UINT Message = 0;
  };
  std::vector<SOCKET> Opened_;
  int OpenCount_ = 0;
  std::map<SOCKET, SelectTarget> Targets_;
};

// Installs a library for the lifetime of the object, then puts the previous one back.
class ScopedSocketLibrary {
 public:
  explicit ScopedSocketLibrary(platform::TSocketLibrary& Library)
      : Previous_(platform::SetSocketLibrary(&Library)) {}
  ~ScopedSocketLibrary() { platform::SetSocketLibrary(Previous_); }
  ScopedSocketLibrary(const ScopedSocketLibrary&) = delete;
  ScopedSocketLibrary& operator=(const ScopedSocketLibrary&) = delete;

 private:
  platform::TSocketLibrary* Previous_;
};

// Writes a host entry with the given addresses (network byte order) into Buffer, laid
// out as the library's asynchronous lookup leaves it; false when it does not fit.
bool WriteHostEntry(const char* Name, const std::vector<std::uint32_t>& Addresses, char* Buffer,
                    int Length);

// Writes the reply of a lookup of every address (WSAAsyncGetAddrInfo) into Buffer: the
// addresses are texts of either family ("10.0.0.1", "::1"). False when they do not fit.
bool WriteAddrInfo(const char* Name, const std::vector<std::string>& Addresses, char* Buffer,
                   int Length);

// Answers lookups of every address of a name from Hosts (name -> addresses), a test's
// hosts file: the buffer is filled at once and the reply posted, so it arrives from the
// queue as the library's does. Other names go to the system's resolver; a name mapped to no
// address is not found. Cancelling one of these lookups succeeds and drops its reply.
void ResolveFrom(ScriptedSocketLibrary& Library,
                 std::map<std::string, std::vector<std::string>> Hosts);

}  // namespace support
