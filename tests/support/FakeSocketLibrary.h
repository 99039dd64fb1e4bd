#pragma once
// A socket library with no descriptors behind it, for feeding a component's receive loop
// from memory (the fuzz targets and their regression tests). Each socket the component
// opens plays the next script: its connect succeeds at once, whatever it sends is kept,
// and after its first send the script's pieces arrive one after the other, each announced
// by a read notification once the one before was read, as a server's segments would. After
// the last piece the peer closes. Every name resolves to 127.0.0.1 (::1 when asked for IPv6),
// by the asynchronous lookups and the blocking ones alike, so nothing waits on a resolver.
//
//   FakeSocketLibrary library({{"HTTP/1.0 200 OK\r\n", "\r\nbody"}});
//   ScopedSocketLibrary scope(library);
//
// A peer that must answer what it is sent (a TLS server) is a responder instead: it gets
// every send's bytes, and the pieces it returns arrive after those still on their way. Its
// sockets close only when it says so.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PosixSocketLibrary.h"

namespace support {

class FakeSocketLibrary : public platform::TPosixSocketLibrary {
 public:
  using SOCKET = platform::SOCKET;
  using HWND = platform::HWND;
  using UINT = platform::UINT;
  using HANDLE = platform::HANDLE;

  // One script (list of pieces) per socket, in the order the sockets are opened; sockets
  // beyond the scripts are closed by the peer as soon as they have sent.
  explicit FakeSocketLibrary(std::vector<std::vector<std::string>> Scripts = {});

  // Socket: the socket's index in opening order. Arrive: pieces to arrive; Close: the peer
  // closes once they have been read.
  using TResponder = std::function<void(std::size_t Socket, std::string_view Bytes,
                                        std::vector<std::string>& Arrive, bool& Close)>;
  void SetResponder(TResponder Responder) { Responder_ = std::move(Responder); }

  // What each socket sent, in opening order.
  const std::vector<std::string>& Sent() const { return Sent_; }
  // Sockets still open.
  int OpenSockets() const { return static_cast<int>(Sockets_.size()); }

  int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) override;
  SOCKET socket(int af, int type, int protocol) override;
  int shutdown(SOCKET s, int how) override;
  int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) override;
  int send(SOCKET s, const char* buf, int len, int flags) override;
  int WSASend(SOCKET s, const platform::WSABUF* buffers, int count, int flags) override;
  int recv(SOCKET s, char* buf, int len, int flags) override;
  int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) override;
  int getsockname(SOCKET s, sockaddr* name, int* namelen) override;
  int getpeername(SOCKET s, sockaddr* name, int* namelen) override;
  int connect(SOCKET s, const sockaddr* name, int namelen) override;
  int closesocket(SOCKET s) override;
  int bind(SOCKET s, const sockaddr* name, int namelen) override;
  HANDLE WSAAsyncGetHostByName(HWND hwnd, UINT message, const char* name, char* buffer,
                               int length) override;
  HANDLE WSAAsyncGetAddrInfo(HWND hwnd, UINT message, const char* name, char* buffer,
                             int length) override;
  int WSACancelAsyncRequest(HANDLE request) override;
  hostent* gethostbyname(const char* name) override;
  protoent* getprotobyname(const char* name) override;
  int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                  addrinfo** res) override;

 private:
  struct Socket {
    std::size_t Index = 0;  // into Sent_
    int Family = AF_INET;
    std::deque<std::string> Pieces;
    std::string Current;  // the piece arrived and not yet read
    std::size_t Pos = 0;
    bool Started = false;  // the first send happened
    bool Connected = false;
    bool PeerClosed = false;
    bool CloseWhenRead = false;  // the responder's close
    HWND Window = 0;
    UINT Message = 0;
    long Events = 0;
  };
  Socket* Find(SOCKET s);
  void Notify(SOCKET s, Socket& Sock, long Event);
  // Makes the next piece arrive, or the peer close after the last.
  void Arrive(SOCKET s, Socket& Sock);
  int Fail(int Error);

  std::vector<std::vector<std::string>> Scripts_;
  std::size_t NextScript_ = 0;
  std::vector<std::string> Sent_;
  std::map<SOCKET, Socket> Sockets_;
  SOCKET NextSocket_ = 0x40000000;
  HANDLE NextLookup_ = 0x50000000;
  std::map<HANDLE, bool> Lookups_;
  TResponder Responder_;
};

}  // namespace support
