/*
 * Answers three questions about a loopback port: which one is free, whether something accepts
 * connections there, and whether a given process is the one listening. The first two use a
 * short-lived socket. The last joins two views of /proc, the kernel's TCP table and the process's
 * open descriptors, through the socket's inode number.
 */
#include "support/PeerNet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/UniqueFd.h"

using platform::TUniqueFd;

namespace {

struct LoopbackAddr {
  sockaddr_storage storage{};
  socklen_t length = 0;
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
  int Port() const {
    return storage.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  }
};

LoopbackAddr Loopback(int port, bool ipv6) {
  LoopbackAddr addr;
  if (ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(addr.storage);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    addr.length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(addr.storage);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.length = sizeof a;
  }
  return addr;
}

// The inode of the socket in LISTEN state on the loopback address and port, or "" if none.
std::string ListeningInode(int port, bool ipv6) {
  std::ifstream table(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%s:%04X",
                ipv6 ? "00000000000000000000000001000000" : "0100007F",
                static_cast<unsigned>(port));
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // State 0A is LISTEN. Without this test an established connection with the same local address
    // and port could match first.
    if (local == wanted && state == "0A") return inode;
  }
  return {};
}

}  // namespace

int PeerFreePort(bool ipv6) {
  TUniqueFd fd(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  LoopbackAddr addr = Loopback(0, ipv6);
  // The kernel takes this as the room available and overwrites it with the size used.
  socklen_t len = sizeof addr.storage;
  if (bind(fd.Get(), addr.Get(), addr.length) != 0 ||
      getsockname(fd.Get(), addr.Get(), &len) != 0) {
    throw std::runtime_error(std::string("bind ") + (ipv6 ? "[::1]" : "127.0.0.1") +
                             ":0: " + std::strerror(errno));
  }
  return addr.Port();
}

// A true result means a real connection was made, so the server sees a client that connects and
// leaves without sending anything.
bool PeerAcceptsConnections(int port, bool ipv6) {
  TUniqueFd fd(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  LoopbackAddr addr = Loopback(port, ipv6);
  int rc;
  do {
    rc = connect(fd.Get(), addr.Get(), addr.length);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

PeerListener PeerListenerOwner(pid_t pid, int port, bool ipv6) {
  const std::string inode = ListeningInode(port, ipv6);
  if (inode.empty() || inode == "0") return PeerListener::kUnknown;
  // A descriptor's link in /proc reads like socket:[12345], with the inode in the brackets.
  const std::string target = "socket:[" + inode + "]";
  try {
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      // A descriptor closed during the walk gives an empty path, which matches nothing, and the
      // search goes on.
      std::error_code linkError;
      if (std::filesystem::read_symlink(entry.path(), linkError).string() == target) {
        return PeerListener::kOurs;
      }
    }
  } catch (const std::filesystem::filesystem_error&) {
    return PeerListener::kUnknown;  // not ours to read, or gone meanwhile
  }
  // Only the descriptors of pid itself are searched, so a socket held solely by one of its
  // children also ends up here.
  return PeerListener::kSomeoneElses;
}
