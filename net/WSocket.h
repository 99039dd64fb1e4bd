#pragma once
// The socket component as the program uses it: the core (net/CustomWSocket.h) with the
// SOCKS layer (net/SocksWSocket.h) on top.

#include "net/CustomWSocket.h"
#include "net/SocksWSocket.h"

class TWSocket : public TCustomSocksWSocket {
 public:
  using TCustomSocksWSocket::TCustomSocksWSocket;
};
