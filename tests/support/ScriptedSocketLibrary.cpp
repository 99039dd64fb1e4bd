/*
 * Keeps track of the sockets opened through the library and of the windows their events go to, so
 * that a test can count what is still open and post events of its own. It also builds lookup
 * replies inside a caller's buffer, in the shapes of hostent and addrinfo. ResolveFrom joins the
 * two sides: it installs hooks that fill the buffer from a table and post the completion message.
 */
#include "support/ScriptedSocketLibrary.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

#include "platform/MessageQueue.h"

namespace support {

platform::SOCKET ScriptedSocketLibrary::socket(int af, int type, int protocol) {
  const SOCKET s = TPosixSocketLibrary::socket(af, type, protocol);
  if (s != platform::INVALID_SOCKET) {
    Opened_.push_back(s);
    ++OpenCount_;
  }
  return s;
}

int ScriptedSocketLibrary::RealCloseSocket(SOCKET s) {
  const int r = TPosixSocketLibrary::closesocket(s);
  // Only a successful close of a socket opened through this library lowers the count, so a failed
  // close still shows as open.
  if (r == 0 && std::find(Opened_.begin(), Opened_.end(), s) != Opened_.end()) --OpenCount_;
  return r;
}

int ScriptedSocketLibrary::WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
  // A call with no window leaves the last target in place, so PostSelectEvent can still deliver a
  // late event after notifications were switched off.
  if (hwnd != 0) Targets_[s] = {hwnd, message};
  return TPosixSocketLibrary::WSAAsyncSelect(s, hwnd, message, events);
}

platform::HWND ScriptedSocketLibrary::SelectWindow(SOCKET s) const {
  const auto it = Targets_.find(s);
  return it == Targets_.end() ? 0 : it->second.Window;
}

bool ScriptedSocketLibrary::PostSelectEvent(SOCKET Of, SOCKET Named, long Event, int Error) {
  const auto it = Targets_.find(Of);
  if (it == Targets_.end()) return false;
  return platform::PostMessage(
      it->second.Window, it->second.Message, Named,
      platform::MakeSelectReply(static_cast<unsigned>(Event), static_cast<unsigned>(Error)));
}

bool WriteHostEntry(const char* Name, const std::vector<std::uint32_t>& Addresses, char* Buffer,
                    int Length) {
  // hostent, then the address pointers (null-terminated), the alias list (empty), the
  // addresses and the name.
  const std::size_t pointers = (Addresses.size() + 1) * sizeof(char*);
  const std::size_t aliases = sizeof(char*);
  const std::size_t addresses = Addresses.size() * 4;
  const std::size_t name = std::strlen(Name) + 1;
  // Checked in full before anything is written. With 8-byte pointers, two addresses and the name
  // "host" need 32 + 24 + 8 + 8 + 5 = 77 bytes.
  const std::size_t need = sizeof(hostent) + pointers + aliases + addresses + name;
  if (Length < 0 || need > static_cast<std::size_t>(Length)) return false;
  auto* entry = reinterpret_cast<hostent*>(Buffer);
  char** list = reinterpret_cast<char**>(Buffer + sizeof(hostent));
  char** aliasList = reinterpret_cast<char**>(Buffer + sizeof(hostent) + pointers);
  char* data = Buffer + sizeof(hostent) + pointers + aliases;
  for (std::size_t i = 0; i < Addresses.size(); ++i) {
    std::memcpy(data + 4 * i, &Addresses[i], 4);
    // The pointers lead into Buffer itself, so the entry is valid only where it was written and
    // must not be copied elsewhere as plain bytes.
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

bool WriteAddrInfo(const char* Name, const std::vector<std::string>& Addresses, char* Buffer,
                   int Length) {
  // Rounds up to the strictest alignment, so that each addrinfo and socket address after the first
  // starts on a fitting boundary. With an alignment of 16, a length of 28 becomes 32 and 48 stays
  // 48.
  auto round = [](std::size_t n) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    return (n + kAlign - 1) / kAlign * kAlign;
  };
  std::size_t used = 0;
  addrinfo* previous = nullptr;
  addrinfo* first = nullptr;
  const std::size_t nameSize = std::strlen(Name) + 1;
  for (const std::string& text : Addresses) {
    sockaddr_storage storage{};
    std::size_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      length = sizeof(sockaddr_in6);
    } else {
      // Text that is neither an IPv4 nor an IPv6 address fails the whole reply; entries already
      // written stay in the buffer.
      return false;
    }
    const std::size_t entry = round(sizeof(addrinfo)) + round(length);
    // Room for the name is counted with every entry, so the copy after the loop needs no check of
    // its own.
    if (Length < 0 || used + entry + nameSize > static_cast<std::size_t>(Length)) return false;
    auto* info = reinterpret_cast<addrinfo*>(Buffer + used);
    *info = addrinfo{};
    char* data = Buffer + used + round(sizeof(addrinfo));
    std::memcpy(data, &storage, length);
    info->ai_family = storage.ss_family;
    info->ai_socktype = SOCK_STREAM;
    info->ai_addrlen = static_cast<socklen_t>(length);
    info->ai_addr = reinterpret_cast<sockaddr*>(data);
    if (previous != nullptr) previous->ai_next = info;
    if (first == nullptr) first = info;
    previous = info;
    used += entry;
  }
  if (first == nullptr) {
    // No address: an entry that points to none.
    if (Length < static_cast<int>(sizeof(addrinfo))) return false;
    *reinterpret_cast<addrinfo*>(Buffer) = addrinfo{};
    return true;
  }
  std::memcpy(Buffer + used, Name, nameSize);
  // Only the first entry carries the name, as getaddrinfo does it.
  first->ai_canonname = Buffer + used;
  return true;
}

void ResolveFrom(ScriptedSocketLibrary& Library,
                 std::map<std::string, std::vector<std::string>> Hosts) {
  // Shared ownership, because the hooks run after this function has returned. The set lets the
  // cancel hook tell handles issued here from the library's own.
  auto ours = std::make_shared<std::set<platform::HANDLE>>();
  auto next = std::make_shared<platform::HANDLE>(0x7000);
  Library.AsyncGetAddrInfo = [&Library, Hosts = std::move(Hosts), ours, next](
                                 platform::HWND hwnd, platform::UINT message, const char* name,
                                 char* buffer, int length) -> platform::HANDLE {
    const auto found = Hosts.find(name);
    if (found == Hosts.end())
      return Library.RealAsyncGetAddrInfo(hwnd, message, name, buffer, length);
    // Incremented before use, so the first handle is 0x7001.
    const platform::HANDLE handle = ++*next;
    ours->insert(handle);
    unsigned error = found->second.empty() ? platform::WSAHOST_NOT_FOUND : 0;
    // A buffer that is too small still yields a handle; the error arrives in the posted message,
    // as a name that is not found does.
    if (error == 0 && !WriteAddrInfo(name, found->second, buffer, length))
      error = platform::WSAENOBUFS;
    // Posted rather than sent, so the caller has its handle before the message naming it is
    // dispatched.
    platform::PostMessage(hwnd, message, handle,
                          platform::MakeSelectReply(static_cast<unsigned>(length), error));
    return handle;
  };
  Library.CancelAsyncRequest = [&Library, ours](platform::HANDLE handle) {
    if (ours->erase(handle) > 0) return 0;
    return Library.TPosixSocketLibrary::WSACancelAsyncRequest(handle);
  };
}

}  // namespace support
