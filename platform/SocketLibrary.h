#pragma once
// The table of bound socket procedures, with the signatures and semantics of the platform's
// socket library (Winsock 1.1, with the address procedures of its successor for IPv6),
// implemented over POSIX for both address families. Errors are reported in the platform's
// numbering through WSAGetLastError. Tests replace the table with a scripted
// fake (derive from TPosixSocketLibrary and override what the script needs).

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

// glibc defines these as macros when optimising; the table needs them as names.
#undef ntohs
#undef htons

namespace platform {

using HANDLE = std::uintptr_t;  // asynchronous request; 0: none

struct WSADATA {
  std::uint16_t wVersion = 0;
  std::uint16_t wHighVersion = 0;
};

// One buffer of a gathering send: its length, then its bytes.
struct WSABUF {
  std::uint32_t len;
  const char* buf;
};

// The platform's 4-byte linger record: on/off then seconds, 16 bits each.
struct WinLinger {
  std::uint16_t l_onoff;
  std::uint16_t l_linger;
};

constexpr long FIONBIO_CMD = 0x8004667E;
constexpr long FIONREAD_CMD = 0x4004667F;

// The exception of the socket layer.
// ErrorCode is the error number behind the failure when there is one, otherwise 0.
class ESocketException : public std::runtime_error {
 public:
  explicit ESocketException(const std::string& Msg, int ErrorCode = 0)
      : std::runtime_error(Msg), ErrorCode_(ErrorCode) {}
  int ErrorCode() const { return ErrorCode_; }

 private:
  int ErrorCode_;
};

class TSocketLibrary {
 public:
  virtual ~TSocketLibrary() = default;

  virtual int WSAStartup(std::uint16_t version, WSADATA* data) = 0;
  virtual int WSACleanup() = 0;
  virtual void WSASetLastError(int error) = 0;
  virtual int WSAGetLastError() = 0;
  virtual int WSACancelAsyncRequest(HANDLE request) = 0;
  // The reply (wParam = handle, lParam = buffer length | error << 16) arrives on the
  // window's thread, with `buffer` already holding a hostent and the data it points to.
  virtual HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buffer,
                                       int bufferLength) = 0;
  // The same for every address of a name, both families, in the resolver's order: the
  // reply's buffer holds an addrinfo list (AddrInfoList reads it).
  virtual HANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* name, char* buffer,
                                     int bufferLength) = 0;
  virtual int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) = 0;
  virtual servent* getservbyname(const char* name, const char* proto) = 0;
  virtual protoent* getprotobyname(const char* name) = 0;
  virtual hostent* gethostbyname(const char* name) = 0;
  virtual SOCKET socket(int af, int type, int protocol) = 0;
  virtual int shutdown(SOCKET s, int how) = 0;
  virtual int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) = 0;
  virtual int send(SOCKET s, const char* buf, int len, int flags) = 0;
  // Sends the buffers in order in one call; returns the bytes taken (fewer than offered when
  // the socket's buffer filled up) or SOCKET_ERROR when none was. This form sends each buffer
  // with send() and stops at the first short or failed one.
  virtual int WSASend(SOCKET s, const WSABUF* buffers, int count, int flags);
  virtual int recv(SOCKET s, char* buf, int len, int flags) = 0;
  virtual std::uint16_t ntohs(std::uint16_t v) = 0;
  virtual std::uint16_t htons(std::uint16_t v) = 0;
  virtual char* inet_ntoa(in_addr in) = 0;
  virtual std::uint32_t inet_addr(const char* cp) = 0;
  // 1 for a valid address of family af, 0 for none, -1 (WSAEAFNOSUPPORT) for another family.
  virtual int inet_pton(int af, const char* src, void* dst) = 0;
  // The usual text of an address of family af; nullptr when it does not fit.
  virtual const char* inet_ntop(int af, const void* src, char* dst, std::size_t size) = 0;
  // Returns 0 or a platform error number (11001 not found, ...), as the platform does.
  virtual int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                          addrinfo** res) = 0;
  virtual void freeaddrinfo(addrinfo* ai) = 0;
  virtual int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) = 0;
  // The bytes left in the socket's buffer just after its last receive, where the platform
  // tells them with the receive; otherwise the count now (ioctlsocket FIONREAD). Bytes that
  // arrived since may be missing: their read notification tells of them.
  virtual int ReceivedPending(SOCKET s, unsigned long* argp);
  virtual int getsockname(SOCKET s, sockaddr* name, int* namelen) = 0;
  virtual int getpeername(SOCKET s, sockaddr* name, int* namelen) = 0;
  virtual int connect(SOCKET s, const sockaddr* name, int namelen) = 0;
  virtual int closesocket(SOCKET s) = 0;
  virtual int bind(SOCKET s, const sockaddr* name, int namelen) = 0;
};

// The addresses of a lookup reply's buffer (WSAAsyncGetAddrInfo), in order; entries of
// other families than AF_INET and AF_INET6 are skipped.
struct TSocketAddress {
  sockaddr_storage storage{};
  int length = 0;
  int Family() const { return storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};
std::vector<TSocketAddress> AddrInfoList(const char* buffer);

// The table in use; the POSIX one unless a test installed another. Returns the previous.
TSocketLibrary& CurrentSocketLibrary();
TSocketLibrary* SetSocketLibrary(TSocketLibrary* library);  // nullptr: back to POSIX

// Start-up on the first bound call, clean-up when the last socket component goes.
bool SocketLibraryLoaded();
void UnloadSocketLibrary();

// The English text of a platform socket error number.
std::string WinsockErrorText(int error);

// The bound procedures: each starts the library when needed, then calls the table.
namespace winsock {
int WSAStartup(std::uint16_t version, WSADATA* data);
int WSACleanup();
void WSASetLastError(int error);
int WSAGetLastError();
int WSACancelAsyncRequest(HANDLE request);
HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buffer,
                             int bufferLength);
HANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* name, char* buffer,
                           int bufferLength);
int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events);
servent* getservbyname(const char* name, const char* proto);
protoent* getprotobyname(const char* name);
hostent* gethostbyname(const char* name);
SOCKET socket(int af, int type, int protocol);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int send(SOCKET s, const char* buf, int len, int flags);
int WSASend(SOCKET s, const WSABUF* buffers, int count, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
std::uint16_t ntohs(std::uint16_t v);
std::uint16_t htons(std::uint16_t v);
char* inet_ntoa(in_addr in);
std::uint32_t inet_addr(const char* cp);
int inet_pton(int af, const char* src, void* dst);
const char* inet_ntop(int af, const void* src, char* dst, std::size_t size);
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res);
void freeaddrinfo(addrinfo* ai);
int ioctlsocket(SOCKET s, long cmd, unsigned long* argp);
int ReceivedPending(SOCKET s, unsigned long* argp);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
int connect(SOCKET s, const sockaddr* name, int namelen);
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* name, int namelen);
}  // namespace winsock

}  // namespace platform
