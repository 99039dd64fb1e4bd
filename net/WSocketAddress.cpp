// Socket addresses of both families: IPv6 literals, their text, and their ports.

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "net/WSocketResolve.h"
#include "platform/AsciiText.h"

namespace ws = platform::winsock;

namespace net {

namespace {

// The text without surrounding blanks and, when it has them, its brackets.
std::string Unbracketed(const std::string& Text) {
  std::string text = platform::ascii::TrimBlanks(Text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  return text;
}

// The first address of Node for Family through the library's resolver; false when there is
// none. Numeric only when Numeric is set: nothing is looked up then.
bool FirstAddress(const std::string& Node, int Family, bool Numeric, TSocketAddress& Out) {
  addrinfo hints{};
  hints.ai_family = Family;
  hints.ai_socktype = SOCK_STREAM;
  if (Numeric) hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (ws::getaddrinfo(Node.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(list, ws::freeaddrinfo);
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != Family || a->ai_addr == nullptr) continue;
    if (a->ai_addrlen > sizeof Out.storage) continue;
    Out = TSocketAddress{};
    std::memcpy(&Out.storage, a->ai_addr, a->ai_addrlen);
    Out.length = static_cast<int>(a->ai_addrlen);
    return true;
  }
  return false;
}

}  // namespace

bool IsIPv6Address(const std::string& Text) {
  const std::string text = Unbracketed(Text);
  if (text.find(':') == std::string::npos) return false;
  TSocketAddress address;
  return FirstAddress(text, AF_INET6, true, address);
}

TSocketAddress WSocketResolveAddress(const std::string& InAddr) {
  if (InAddr.empty() || InAddr.size() > 256)
    throw ESocketException("WSocketResolveHost: '" + InAddr + "' Invalid Hostname.");
  const std::string text = Unbracketed(InAddr);
  TSocketAddress result;
  if (text.find(':') != std::string::npos) {
    if (!FirstAddress(text, AF_INET6, true, result))
      throw ESocketException("WSocketResolveHost: '" + InAddr + "' Invalid IP address.");
    return result;
  }
  result = AnyIPv4Address();
  auto& v4 = reinterpret_cast<sockaddr_in&>(result.storage);
  if (IsDottedAddress(InAddr)) {
    v4.sin_addr.s_addr = WSocketResolveHost(InAddr);
    return result;
  }
  try {
    v4.sin_addr.s_addr = WSocketResolveHost(InAddr);
  } catch (const ESocketException&) {
    // A name without an IPv4 address may still have an IPv6 one.
    TSocketAddress v6;
    if (FirstAddress(text, AF_INET6, false, v6)) return v6;
    throw;
  }
  return result;
}

std::string WSocketAddressText(const TSocketAddress& Address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (Address.Family() == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(Address.storage);
    return ws::inet_ntoa(v4.sin_addr);
  }
  if (Address.Family() != AF_INET6) return "error";
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(Address.storage);
  if (ws::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return "error";
  std::string result = text;
  // The zone by its number, which reads back as it is.
  if (v6.sin6_scope_id != 0) result += "%" + std::to_string(v6.sin6_scope_id);
  return result;
}

std::uint16_t SocketAddressPort(const TSocketAddress& Address) {
  if (Address.Family() == AF_INET6)
    return ws::ntohs(reinterpret_cast<const sockaddr_in6&>(Address.storage).sin6_port);
  return ws::ntohs(reinterpret_cast<const sockaddr_in&>(Address.storage).sin_port);
}

void SetSocketAddressPort(TSocketAddress& Address, std::uint16_t Port) {
  if (Address.Family() == AF_INET6)
    reinterpret_cast<sockaddr_in6&>(Address.storage).sin6_port = ws::htons(Port);
  else
    reinterpret_cast<sockaddr_in&>(Address.storage).sin_port = ws::htons(Port);
}

void SetSocketAddressHost(TSocketAddress& Address, const TSocketAddress& Host) {
  const std::uint16_t port = SocketAddressPort(Address);
  Address = Host;
  SetSocketAddressPort(Address, port);
}

TSocketAddress AnyIPv4Address() {
  TSocketAddress address;
  address.storage.ss_family = AF_INET;
  address.length = sizeof(sockaddr_in);
  return address;
}

}  // namespace net
