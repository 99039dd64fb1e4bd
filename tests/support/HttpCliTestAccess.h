#pragma once
// Test access to what the HTTP client offers no public call for: a request started without
// waiting for its end (or of a kind no blocking operation starts), and its socket.

#include "http/HttpProt.h"

struct THttpCliTestAccess {
  static void StartRequest(THttpCli& C, THttpRequest Kind) { C.StartRequest(Kind); }
  static void RunRequest(THttpCli& C, THttpRequest Kind) { C.RunRequest(Kind); }
  static TWSocket& Socket(THttpCli& C) { return *C.ConnSocket_; }
};
