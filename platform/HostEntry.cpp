#include "platform/HostEntry.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/PosixSocketLibrary.h"

namespace platform::detail {

ResolvedHost ResolveHost(const std::string& name) {
  ResolvedHost result;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    result.error = MapResolverError(rc, errno);
    return result;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
  result.name = list->ai_canonname ? list->ai_canonname : name;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    std::uint32_t addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    if (std::find(result.addresses.begin(), result.addresses.end(), addr) == result.addresses.end())
      result.addresses.push_back(addr);
  }
  if (result.addresses.empty()) result.error = WSANO_DATA;
  return result;
}

bool FillHostEntry(const ResolvedHost& host, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return false;
  std::size_t size = static_cast<std::size_t>(length);
  std::size_t fixed = sizeof(hostent) + sizeof(char*);  // entry + empty alias list
  std::size_t perAddress = sizeof(char*) + 4;
  std::size_t nameSize = host.name.size() + 1;
  std::size_t overhead = fixed + sizeof(char*) + nameSize;  // + list terminator
  if (size < overhead + perAddress) return false;
  std::size_t count = std::min(host.addresses.size(), (size - overhead) / perAddress);
  if (count == 0) return false;

  std::memset(buffer, 0, size);
  auto* entry = reinterpret_cast<hostent*>(buffer);
  auto** aliases = reinterpret_cast<char**>(buffer + sizeof(hostent));
  auto** list = aliases + 1;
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
