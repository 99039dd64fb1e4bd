#pragma once
// Turning the socket's address, port and protocol texts into the numbers the socket
// library needs. These need no socket component and fail by throwing ESocketException.

#include <cstdint>
#include <string>

#include "platform/SocketLibrary.h"

using ESocketException = platform::ESocketException;
using platform::WinsockErrorText;

// True for four decimal numbers of at most 255 joined by three dots; spaces (only the
// space character) may surround the whole text.
bool IsDottedAddress(const std::string& Text);

// The decimal number at the start of Text after leading spaces; 0 when there is none.
std::int32_t ParseDecimal(const std::string& Text);

// A dotted address or a host name (looked up synchronously) as an IPv4 address in
// network byte order. "255.255.255.255" gives the broadcast address.
std::uint32_t WSocketResolveHost(const std::string& InAddr);

// A port number or service name as a port in host byte order. A number is read from
// the digits at the start ("8080x" gives 8080); a name is looked up for Proto.
std::uint16_t WSocketResolvePort(const std::string& Port, const std::string& Proto);

// A protocol number or name ("tcp" gives 6).
std::int32_t WSocketResolveProto(const std::string& Proto);

// --- Both address families ------------------------------------------------------------------
namespace net {

using TSocketAddress = platform::TSocketAddress;

// True for an IPv6 literal ("::1", "fe80::1%eth0"), also in brackets ("[::1]").
bool IsIPv6Address(const std::string& Text);

// A dotted address, an IPv6 literal (with or without brackets) or a host name (looked up
// synchronously: its IPv4 address where it has one, else its IPv6 address) as a socket
// address of its family, port 0. Fails as WSocketResolveHost does.
TSocketAddress WSocketResolveAddress(const std::string& InAddr);

// The usual text of an address: dotted IPv4; IPv6 without brackets, its zone kept
// by its number ("fe80::1%2"). "error" for another family.
std::string WSocketAddressText(const TSocketAddress& Address);

// The port of a socket address, in host byte order, and its change.
std::uint16_t SocketAddressPort(const TSocketAddress& Address);
void SetSocketAddressPort(TSocketAddress& Address, std::uint16_t Port);
// The address of Host in Address, keeping Address's port.
void SetSocketAddressHost(TSocketAddress& Address, const TSocketAddress& Host);
// The IPv4 "any" address, port 0: what a socket address is before anything is resolved.
TSocketAddress AnyIPv4Address();

}  // namespace net
