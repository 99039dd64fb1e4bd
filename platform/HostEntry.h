#pragma once
// Internal to the platform layer: host entries laid out as the platform's resolver does.

#include <netdb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SocketLibrary.h"

namespace platform::detail {

struct TResolvedHost {
  int error = 0;  // platform numbering
  std::string name;
  std::vector<std::uint32_t> addresses;  // network byte order, resolver's order
};

// Blocking IPv4 lookup through getaddrinfo.
TResolvedHost ResolveHost(const std::string& name);

// Blocking lookup of every address of a name, both families, in the resolver's order
// (duplicates left out).
struct TResolvedAddresses {
  int error = 0;  // platform numbering
  std::string name;
  std::vector<TSocketAddress> addresses;
};
TResolvedAddresses ResolveAddresses(const std::string& name);

// Writes an addrinfo list and the socket addresses it points to into `buffer`, the first
// entry carrying the name. Addresses that do not fit are left out; false when not even one
// fits.
bool FillAddrInfo(const TResolvedAddresses& host, char* buffer, int length);

// Writes a hostent and everything it points to into `buffer`. Addresses that do not fit
// are left out; false when not even one fits.
bool FillHostEntry(const TResolvedHost& host, char* buffer, int length);

}  // namespace platform::detail
