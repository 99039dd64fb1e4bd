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
