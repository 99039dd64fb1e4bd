/*
 * Resolves host names through the blocking resolver and lays the results out as the C structures
 * that socket callers expect. The resolve functions copy addresses out of the resolver's list into
 * vectors, dropping duplicates, so nothing they return points into that list. The fill functions
 * then pack such a result into one caller-supplied buffer without allocating. The pointers they
 * write lead back into that same buffer, so the structures hold only while it stays in place and
 * unchanged.
 */
#include "platform/HostEntry.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/LookupPool.h"
#include "platform/PosixSocketLibrary.h"

namespace platform::detail {

namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// The system resolver's stream addresses of `name` in `family` (AF_UNSPEC: both), with the
// canonical name; null with `error` set (platform numbering) when the name does not resolve.
AddressList LookUp(const std::string& name, int family, int& error) {
  addrinfo hints{};
  hints.ai_family = family;
  // Without a socket type the resolver may list each address once per type (stream, datagram,
  // raw).
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  const int rc = CurrentBlockingResolver()(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // errno carries the reason when rc is EAI_SYSTEM, so it is picked up before any other call can
    // change it.
    error = MapResolverError(rc, errno);
    return AddressList(nullptr, &::freeaddrinfo);
  }
  return AddressList(list, &::freeaddrinfo);
}

}  // namespace

TResolvedHost ResolveHost(const std::string& name) {
  TResolvedHost result;
  const AddressList list = LookUp(name, AF_INET, result.error);
  if (!list) return result;
  // The canonical name sits on the list's first entry only; the name asked for stands in when
  // there is none.
  result.name = list->ai_canonname ? list->ai_canonname : name;
  for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    std::uint32_t addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    if (std::find(result.addresses.begin(), result.addresses.end(), addr) == result.addresses.end())
      result.addresses.push_back(addr);
  }
  // The lookup itself worked but left no usable address, which callers see as an error with the
  // name still filled in.
  if (result.addresses.empty()) result.error = WSANO_DATA;
  return result;
}

TResolvedAddresses ResolveAddresses(const std::string& name) {
  TResolvedAddresses result;
  const AddressList list = LookUp(name, AF_UNSPEC, result.error);
  if (!list) return result;
  result.name = list->ai_canonname ? list->ai_canonname : name;
  for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    // Keeps the copy below within the storage it writes to.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TSocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = static_cast<int>(a->ai_addrlen);
    // Lengths are compared first, so an IPv4 and an IPv6 address never match and memcmp covers
    // only bytes both have.
    const bool seen = std::any_of(
        result.addresses.begin(), result.addresses.end(), [&](const TSocketAddress& other) {
          return other.length == address.length &&
                 std::memcmp(&other.storage, &address.storage, address.length) == 0;
        });
    if (!seen) result.addresses.push_back(address);
  }
  if (result.addresses.empty()) result.error = WSANO_DATA;
  return result;
}

namespace {
// Rounds up to the strictest standard alignment, so that offsets built from such sizes suit any
// structure if the buffer's start does. With an alignment of 16, 28 becomes 32 and 16 stays 16.
constexpr std::size_t RoundUp(std::size_t n) {
  constexpr std::size_t a = alignof(std::max_align_t);
  return (n + a - 1) / a * a;
}
}  // namespace

bool FillAddrInfo(const TResolvedAddresses& host, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return false;
  const std::size_t size = static_cast<std::size_t>(length);
  const std::size_t nameSize = host.name.size() + 1;
  std::size_t used = 0;
  addrinfo* previous = nullptr;
  addrinfo* first = nullptr;
  for (const TSocketAddress& address : host.addresses) {
    // With a 48-byte addrinfo, 16-byte IPv4 addresses and a 10-byte name, each entry takes 64
    // bytes. A 200-byte buffer then holds two, because a third would need 128 + 64 + 10 = 202. The
    // first address that does not fit ends the list, even if a later one is smaller.
    const std::size_t entry = RoundUp(sizeof(addrinfo)) + RoundUp(address.length);
    // The name goes behind the entries; room for it is kept from the start.
    if (used + entry + nameSize > size) break;
    auto* info = reinterpret_cast<addrinfo*>(buffer + used);
    *info = addrinfo{};
    char* data = buffer + used + RoundUp(sizeof(addrinfo));
    std::memcpy(data, &address.storage, address.length);
    info->ai_family = address.Family();
    info->ai_socktype = SOCK_STREAM;
    info->ai_protocol = IPPROTO_TCP;
    info->ai_addrlen = static_cast<socklen_t>(address.length);
    info->ai_addr = reinterpret_cast<sockaddr*>(data);
    if (previous != nullptr) previous->ai_next = info;
    if (first == nullptr) first = info;
    previous = info;
    used += entry;
  }
  if (first == nullptr) return false;
  char* name = buffer + used;
  std::memcpy(name, host.name.c_str(), nameSize);
  first->ai_canonname = name;
  return true;
}

bool FillHostEntry(const TResolvedHost& host, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return false;
  std::size_t size = static_cast<std::size_t>(length);
  std::size_t fixed = sizeof(hostent) + sizeof(char*);  // entry + empty alias list
  std::size_t perAddress = sizeof(char*) + 4;
  std::size_t nameSize = host.name.size() + 1;
  std::size_t overhead = fixed + sizeof(char*) + nameSize;  // + list terminator
  // Checked before the subtraction below, which is unsigned and would wrap around for a small
  // buffer. With 8-byte pointers and a 32-byte hostent, a 10-byte name makes the overhead 58, so
  // 100 bytes leave 42, room for three addresses at 12 each.
  if (size < overhead + perAddress) return false;
  std::size_t count = std::min(host.addresses.size(), (size - overhead) / perAddress);
  if (count == 0) return false;

  std::memset(buffer, 0, size);
  auto* entry = reinterpret_cast<hostent*>(buffer);
  auto** aliases = reinterpret_cast<char**>(buffer + sizeof(hostent));
  auto** list = aliases + 1;
  // Pointers come first, then the 4-byte addresses, then the name: with alignment needs falling
  // along the way, no padding is needed.
  char* addresses = reinterpret_cast<char*>(list + count + 1);
  char* name = addresses + 4 * count;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(addresses + 4 * i, &host.addresses[i], 4);
    list[i] = addresses + 4 * i;
  }
  list[count] = nullptr;
  aliases[0] = nullptr;
  std::memcpy(name, host.name.c_str(), nameSize);
  entry->h_name = name;
  entry->h_aliases = aliases;
  entry->h_addrtype = AF_INET;
  entry->h_length = 4;
  entry->h_addr_list = list;
  return true;
}

}  // namespace platform::detail
