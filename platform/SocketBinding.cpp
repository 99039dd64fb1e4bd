// The bound procedures: the library is started on the first call of any of them and
// cleaned up when the last socket component goes.

#include "platform/PosixSocketLibrary.h"

namespace platform {

namespace {
// Built on first use, so a bound call made while other files' statics are still being initialised
// finds a finished table.
TPosixSocketLibrary& Posix() {
  static TPosixSocketLibrary library;
  return library;
}
TSocketLibrary* g_library = nullptr;  // nullptr: the POSIX one
// One flag for whichever table is installed, not one per table.
bool g_loaded = false;
WSADATA g_startupData;

// Looks the table up afresh on each call, so a table installed between two calls takes effect at
// once.
TSocketLibrary& Started() {
  TSocketLibrary& lib = CurrentSocketLibrary();
  if (!g_loaded) {
    // Marked loaded first: a failed start-up leaves the library loaded, and a later call
    // goes on without a second start-up.
    g_loaded = true;
    int error = lib.WSAStartup(0x0101, &g_startupData);
    if (error != 0) {
      // The number goes into the text only; ErrorCode() of this exception stays 0.
      throw ESocketException("wsock32.dll: WSAStartup error #" + std::to_string(error));
    }
  }
  return lib;
}
}  // namespace

TSocketLibrary& CurrentSocketLibrary() {
  return g_library ? *g_library : Posix();
}

// Only the pointer is kept: the caller owns the table and must keep it alive while installed. The
// start-up flag is untouched, so a table installed after start-up gets no WSAStartup of its own
// until UnloadSocketLibrary has run. A null result means the POSIX table was in use; passing it
// back restores that.
TSocketLibrary* SetSocketLibrary(TSocketLibrary* library) {
  TSocketLibrary* previous = g_library;
  g_library = library;
  return previous;
}

bool SocketLibraryLoaded() {
  return g_loaded;
}

// Does nothing when called twice or before any start-up. Clearing the flag makes the next bound
// call start the library again.
void UnloadSocketLibrary() {
  if (!g_loaded) return;
  CurrentSocketLibrary().WSACleanup();
  g_loaded = false;
}

namespace winsock {
// This and WSACleanup bypass Started() and leave the flag alone, so a direct start-up does not
// spare the first bound call its own.
int WSAStartup(std::uint16_t version, WSADATA* data) {
  return CurrentSocketLibrary().WSAStartup(version, data);
}
int WSACleanup() {
  return CurrentSocketLibrary().WSACleanup();
}
void WSASetLastError(int error) {
  Started().WSASetLastError(error);
}
int WSAGetLastError() {
  return Started().WSAGetLastError();
}
int WSACancelAsyncRequest(HANDLE request) {
  return Started().WSACancelAsyncRequest(request);
}
HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buffer,
                             int bufferLength) {
  return Started().WSAAsyncGetHostByName(hwnd, message, name, buffer, bufferLength);
}
HANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* name, char* buffer,
                           int bufferLength) {
  return Started().WSAAsyncGetAddrInfo(hwnd, message, name, buffer, bufferLength);
}
int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
  return Started().WSAAsyncSelect(s, hwnd, message, events);
}
servent* getservbyname(const char* name, const char* proto) {
  return Started().getservbyname(name, proto);
}
protoent* getprotobyname(const char* name) {
  return Started().getprotobyname(name);
}
hostent* gethostbyname(const char* name) {
  return Started().gethostbyname(name);
}
SOCKET socket(int af, int type, int protocol) {
  return Started().socket(af, type, protocol);
}
int shutdown(SOCKET s, int how) {
  return Started().shutdown(s, how);
}
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  return Started().setsockopt(s, level, optname, optval, optlen);
}
int send(SOCKET s, const char* buf, int len, int flags) {
  return Started().send(s, buf, len, flags);
}
// The table's own WSASend decides how buffers are sent. With the inherited form, buffers of 10 and
// 20 bytes whose second send takes 5 return 15; if that second send fails, 10.
int WSASend(SOCKET s, const WSABUF* buffers, int count, int flags) {
  return Started().WSASend(s, buffers, count, flags);
}
int recv(SOCKET s, char* buf, int len, int flags) {
  return Started().recv(s, buf, len, flags);
}
// Even a plain byte-order conversion goes through Started(), so as the first bound call it can
// throw ESocketException.
std::uint16_t ntohs(std::uint16_t v) {
  return Started().ntohs(v);
}
std::uint16_t htons(std::uint16_t v) {
  return Started().htons(v);
}
char* inet_ntoa(in_addr in) {
  return Started().inet_ntoa(in);
}
std::uint32_t inet_addr(const char* cp) {
  return Started().inet_addr(cp);
}
int inet_pton(int af, const char* src, void* dst) {
  return Started().inet_pton(af, src, dst);
}
const char* inet_ntop(int af, const void* src, char* dst, std::size_t size) {
  return Started().inet_ntop(af, src, dst, size);
}
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  return Started().getaddrinfo(node, service, hints, res);
}
// The list goes to the table installed now, so don't swap tables between getaddrinfo and this
// call.
void freeaddrinfo(addrinfo* ai) {
  Started().freeaddrinfo(ai);
}
int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) {
  return Started().ioctlsocket(s, cmd, argp);
}
int ReceivedPending(SOCKET s, unsigned long* argp) {
  return Started().ReceivedPending(s, argp);
}
int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  return Started().getsockname(s, name, namelen);
}
int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  return Started().getpeername(s, name, namelen);
}
int connect(SOCKET s, const sockaddr* name, int namelen) {
  return Started().connect(s, name, namelen);
}
int closesocket(SOCKET s) {
  return Started().closesocket(s);
}
int bind(SOCKET s, const sockaddr* name, int namelen) {
  return Started().bind(s, name, namelen);
}
}  // namespace winsock

}  // namespace platform
