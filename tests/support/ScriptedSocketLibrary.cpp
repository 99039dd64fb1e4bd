#include "support/ScriptedSocketLibrary.h"

#include <cstdint>
#include <cstring>

namespace support {

bool WriteHostEntry(const char* Name, const std::vector<std::uint32_t>& Addresses, char* Buffer,
                    int Length) {
  // hostent, then the address pointers (null-terminated), the alias list (empty), the
  // addresses and the name.
  const std::size_t pointers = (Addresses.size() + 1) * sizeof(char*);
  const std::size_t aliases = sizeof(char*);
  const std::size_t addresses = Addresses.size() * 4;
  const std::size_t name = std::strlen(Name) + 1;
  const std::size_t need = sizeof(hostent) + pointers + aliases + addresses + name;
  if (Length < 0 || need > static_cast<std::size_t>(Length)) return false;
  auto* entry = reinterpret_cast<hostent*>(Buffer);
  char** list = reinterpret_cast<char**>(Buffer + sizeof(hostent));
  char** aliasList = reinterpret_cast<char**>(Buffer + sizeof(hostent) + pointers);
  char* data = Buffer + sizeof(hostent) + pointers + aliases;
  for (std::size_t i = 0; i < Addresses.size(); ++i) {
    std::memcpy(data + 4 * i, &Addresses[i], 4);
    list[i] = data + 4 * i;
  }
  list[Addresses.size()] = nullptr;
  aliasList[0] = nullptr;
  char* nameCopy = data + addresses;
  std::memcpy(nameCopy, Name, name);
  entry->h_name = nameCopy;
  entry->h_aliases = aliasList;
  entry->h_addrtype = AF_INET;
  entry->h_length = 4;
  entry->h_addr_list = list;
  return true;
}

}  // namespace support
