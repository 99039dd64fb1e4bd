#pragma once
// The socket component as the program uses it: the core (net/CustomWSocket.h), the SOCKS
// layer (net/SocksWSocket.h) and the TLS layer (net/TlsWSocket.h) on top of it, so that TLS
// runs over a SOCKS connection as over a direct one.

#include "net/CustomWSocket.h"
#include "net/SocksWSocket.h"
#include "net/TlsWSocket.h"

class TWSocket : public TCustomTlsWSocket {
 public:
  using TCustomTlsWSocket::TCustomTlsWSocket;
};
