// The synchronous resolver procedures. Their results live in thread-local storage, as the
// platform's do, until the next call on the same thread.

#include <netdb.h>

#include <cerrno>
#include <vector>

#include "platform/HostEntry.h"
#include "platform/PosixSocketLibrary.h"

namespace platform {

namespace {
// The caller gets a pointer to the front of this buffer, so resizing it would leave earlier
// results dangling.
thread_local std::vector<char> t_hostBuffer(2048);
thread_local servent t_servent;
thread_local std::vector<char> t_servBuffer(4096);
thread_local protoent t_protoent;
thread_local std::vector<char> t_protoBuffer(4096);
}  // namespace

hostent* TPosixSocketLibrary::gethostbyname(const char* name) {
  if (name == nullptr) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  // The error found here goes unmapped into the last error, so ResolveHost must already report it
  // in the platform's numbering.
  detail::TResolvedHost host = detail::ResolveHost(name);
  if (host.error != 0) {
    WSASetLastError(host.error);
    return nullptr;
  }
  if (!detail::FillHostEntry(host, t_hostBuffer.data(), static_cast<int>(t_hostBuffer.size()))) {
    WSASetLastError(WSAENOBUFS);
    return nullptr;
  }
  return reinterpret_cast<hostent*>(t_hostBuffer.data());
}

servent* TPosixSocketLibrary::getservbyname(const char* name, const char* proto) {
  servent* result = nullptr;
  // A null name skips the system call; EINVAL merely makes rc non-zero and is never reported. An
  // unknown service can come back as rc 0 with a null result, so both are tested below, and either
  // way the caller sees WSANO_DATA.
  int rc = name ? ::getservbyname_r(name, proto, &t_servent, t_servBuffer.data(),
                                    t_servBuffer.size(), &result)
                : EINVAL;
  if (rc != 0 || result == nullptr) {
    WSASetLastError(WSANO_DATA);
    return nullptr;
  }
  return result;
}

protoent* TPosixSocketLibrary::getprotobyname(const char* name) {
  protoent* result = nullptr;
  // Same pattern as getservbyname: the entry is t_protoent, and the strings it points to lie in
  // t_protoBuffer.
  int rc = name ? ::getprotobyname_r(name, &t_protoent, t_protoBuffer.data(), t_protoBuffer.size(),
                                     &result)
                : EINVAL;
  if (rc != 0 || result == nullptr) {
    WSASetLastError(WSANO_DATA);
    return nullptr;
  }
  return result;
}

}  // namespace platform
