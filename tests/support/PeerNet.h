#pragma once
// Loopback port helpers for starting servers on ports chosen at run time.

#include <sys/types.h>

// A port that was free on 127.0.0.1 (::1 with ipv6) a moment ago (bound to port 0, read,
// closed).
int PeerFreePort(bool ipv6 = false);

// True when a TCP connect to 127.0.0.1:port (::1 with ipv6) succeeds right now.
bool PeerAcceptsConnections(int port, bool ipv6 = false);

enum class PeerListener { kOurs, kSomeoneElses, kUnknown };

// Whether the socket listening on 127.0.0.1:port (::1 with ipv6) belongs to process `pid`
// (kUnknown when /proc cannot tell).
PeerListener PeerListenerOwner(pid_t pid, int port, bool ipv6 = false);
