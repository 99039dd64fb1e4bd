#pragma once
// The socket library over POSIX sockets (IPv4 and IPv6), epoll and getaddrinfo.

#include "platform/SocketLibrary.h"

namespace platform {

class TPosixSocketLibrary : public TSocketLibrary {
 public:
  int WSAStartup(std::uint16_t version, WSADATA* data) override;
  int WSACleanup() override;
  void WSASetLastError(int error) override;
  int WSAGetLastError() override;
  int WSACancelAsyncRequest(HANDLE request) override;
  HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buffer,
                               int bufferLength) override;
  HANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* name, char* buffer,
                             int bufferLength) override;
  int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) override;
  servent* getservbyname(const char* name, const char* proto) override;
  protoent* getprotobyname(const char* name) override;
  hostent* gethostbyname(const char* name) override;
  SOCKET socket(int af, int type, int protocol) override;
  int shutdown(SOCKET s, int how) override;
  int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) override;
  int send(SOCKET s, const char* buf, int len, int flags) override;
  int WSASend(SOCKET s, const WSABUF* buffers, int count, int flags) override;
  int recv(SOCKET s, char* buf, int len, int flags) override;
  std::uint16_t ntohs(std::uint16_t v) override;
  std::uint16_t htons(std::uint16_t v) override;
  char* inet_ntoa(in_addr in) override;
  std::uint32_t inet_addr(const char* cp) override;
  int inet_pton(int af, const char* src, void* dst) override;
  const char* inet_ntop(int af, const void* src, char* dst, std::size_t size) override;
  int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                  addrinfo** res) override;
  void freeaddrinfo(addrinfo* ai) override;
  int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) override;
  int ReceivedPending(SOCKET s, unsigned long* argp) override;
  int getsockname(SOCKET s, sockaddr* name, int* namelen) override;
  int getpeername(SOCKET s, sockaddr* name, int* namelen) override;
  int connect(SOCKET s, const sockaddr* name, int namelen) override;
  int closesocket(SOCKET s) override;
  int bind(SOCKET s, const sockaddr* name, int namelen) override;

  // Start-ups not yet matched by a clean-up (for tests of the library's lifecycle).
  static int StartupCount();
  // Sockets currently open through this library.
  static int OpenSocketCount();
  // Replies of cancelled lookups that were dropped instead of delivered.
  static int DroppedLookupReplies();
};

// errno and resolver failures in the platform's numbering; the one place they are mapped.
int MapErrno(int err);
int MapResolverError(int eaiError, int err);

}  // namespace platform
