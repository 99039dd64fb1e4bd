#pragma once
// The SOCKS settings and events that the HTTP client publishes for its socket. They are
// the socket layer's types; the socket header does not declare them yet, so they stand
// here and move there, unchanged, together with its SOCKS support.

#include <cstdint>
#include <functional>
#include <string>

class TCustomWSocket;

enum TSocksAuthentication : std::uint8_t {
  socksNoAuthentication = 0,
  socksAuthenticateUsercode = 1,
};

enum TSocksAuthState : std::uint8_t {
  socksAuthBegin = 0,
  socksAuthSucceeded = 1,
  socksAuthFailed = 2,
  socksAuthNotNeeded = 3,
};

// Sender is the socket for both; Error is a SOCKS error number (20001 and up) or a
// socket error number.
using TSocksErrorEvent =
    std::function<void(TCustomWSocket* Sender, std::int32_t Error, const std::string& Msg)>;
using TSocksAuthStateEvent = std::function<void(TCustomWSocket* Sender, TSocksAuthState AuthState)>;
