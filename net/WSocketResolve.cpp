// The resolution functions of the socket unit. Numbers are parsed here; names go to the
// socket library's synchronous resolver.

#include "net/WSocketResolve.h"

#include <cstring>

#include "net/WSocketText.h"
#include "platform/AsciiText.h"

namespace ws = platform::winsock;

namespace {

// Turns address, port and protocol texts into numbers, keeping no state between calls. Each
// resolver checks the length of its text, tries the numeric form first and hands names to the
// library, which blocks the caller until it answers. Failures are thrown as ESocketException, so
// no return value has to be set aside for them.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Values past Limit stay at Limit + 1, so that a long run of digits cannot wrap around
// into a small number.
std::uint32_t ParseSaturated(const std::string& Text, std::size_t& i, std::uint32_t Limit) {
  std::uint32_t v = 0;
  for (; i < Text.size() && IsDigit(Text[i]); ++i) {
    v = v * 10 + static_cast<std::uint32_t>(Text[i] - '0');
    // With Limit 255, "999" runs 9, 99, 999 and is stored as 256; further digits keep it there,
    // and 256 * 10 + 9 cannot overflow.
    if (v > Limit) v = Limit + 1;
  }
  return v;
}

}  // namespace

bool IsDottedAddress(const std::string& Text) {
  const std::size_t n = Text.size();
  std::size_t i = 0;
  while (i < n && Text[i] == ' ') ++i;
  if (i == n || Text[i] == '.') return false;
  std::uint32_t value = 0;
  int dots = 0;
  while (i < n) {
    char c = Text[i];
    if (c == '.') {
      if (++dots > 3 || value > 255) return false;
      value = 0;
      // A digit must follow each dot, which rules out "1..2.3" and "1.2.3.".
      if (i + 1 == n || !IsDigit(Text[i + 1])) return false;
      ++i;
    } else if (IsDigit(c)) {
      value = ParseSaturated(Text, i, 255);
    } else if (c == ' ') {
      while (i < n && Text[i] == ' ') ++i;
      if (i < n) return false;
    } else {
      return false;
    }
  }
  // No dot follows the fourth number, so its range is checked here; "1.2.3" fails with two dots.
  return dots == 3 && value <= 255;
}

// Never fails: "abc" gives 0, "6x" gives 6 and "4294967297" wraps to 1.
std::int32_t ParseDecimal(const std::string& Text) {
  std::size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  std::uint32_t v = 0;  // wraps like the 32-bit integer it stands for
  for (; i < Text.size() && IsDigit(Text[i]); ++i)
    v = v * 10 + static_cast<std::uint32_t>(Text[i] - '0');
  return static_cast<std::int32_t>(v);
}

std::uint32_t WSocketResolveHost(const std::string& InAddr) {
  if (InAddr.empty() || InAddr.size() > 256)
    throw ESocketException("WSocketResolveHost: '" + InAddr + "' Invalid Hostname.",
                           platform::WSAHOST_NOT_FOUND);
  const std::string host = platform::ascii::TrimBlanks(InAddr);
  if (IsDottedAddress(InAddr)) {
    std::uint32_t address = ws::inet_addr(host.c_str());
    if (address != INADDR_NONE) return address;
    // INADDR_NONE is both inet_addr's failure and the value of the broadcast address; only the
    // text tells them apart.
    if (host == "255.255.255.255") return INADDR_NONE;
    throw ESocketException("WSocketResolveHost: '" + InAddr + "' Invalid IP address.",
                           platform::WSAEINVAL);
  }
  hostent* entry = ws::gethostbyname(host.c_str());
  int error = entry ? 0 : ws::WSAGetLastError();
  // An entry without addresses must count as a failure, or the copy below would read through a
  // null pointer.
  if (entry && (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr))
    error = platform::WSANO_DATA;
  if (error != 0)
    throw ESocketException(
        net::WSocketFormat("WSocketResolveHost: Cannot convert host address '%s', Error #%d",
                           InAddr.c_str(), error),
        error);
  std::uint32_t address;
  // The entry belongs to the library and a later lookup may overwrite it, so the first address is
  // copied out, still in network byte order.
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return address;
}

std::uint16_t WSocketResolvePort(const std::string& Port, const std::string& Proto) {
  if (Port.empty() || Port.size() >= 32)
    throw ESocketException("WSocketResolvePort: Invalid Port.", platform::WSAEINVAL);
  // Checked for numeric ports too: "80" with an empty Proto throws.
  if (Proto.empty() || Proto.size() >= 32)
    throw ESocketException("WSocketResolvePort: Invalid Proto.", platform::WSAEINVAL);
  if (IsDigit(Port[0])) {
    // A number beyond the port range is refused rather than wrapped onto another port.
    std::size_t i = 0;
    std::uint32_t value = ParseSaturated(Port, i, 65535);
    // "70000" arrives here as 65536 and is refused.
    if (value > 65535)
      throw ESocketException("WSocketResolvePort: Invalid Port.", platform::WSAEINVAL);
    return static_cast<std::uint16_t>(value);
  }
  const std::string name = platform::ascii::TrimBlanks(Port);
  const std::string proto = platform::ascii::TrimBlanks(Proto);
  // A Proto of blanks becomes null, which matches the service under any protocol.
  servent* entry = ws::getservbyname(name.c_str(), proto.empty() ? nullptr : proto.c_str());
  if (entry == nullptr) {
    const int error = ws::WSAGetLastError();
    throw ESocketException(
        net::WSocketFormat("WSocketResolvePort: Cannot convert port '%s', Error #%d", Port.c_str(),
                           error),
        error != 0 ? error : platform::WSAEINVAL);
  }
  // The entry holds the port in network byte order; "http" over tcp gives 80.
  return ws::ntohs(static_cast<std::uint16_t>(entry->s_port));
}

std::int32_t WSocketResolveProto(const std::string& Proto) {
  if (Proto.empty() || Proto.size() >= 32)
    throw ESocketException("WSocketResolveProto: Invalid Protocol.");
  const std::string name = platform::ascii::TrimBlanks(Proto);
  // Tested after trimming, so " 17 " gives 17 without a lookup.
  if (!name.empty() && IsDigit(name[0])) return ParseDecimal(name);
  protoent* entry = ws::getprotobyname(name.c_str());
  if (entry == nullptr)
    throw ESocketException(
        net::WSocketFormat("WSocketResolveProto: Cannot convert protocol '%s', Error #%d",
                           name.c_str(), ws::WSAGetLastError()));
  return static_cast<std::int16_t>(entry->p_proto);
}
