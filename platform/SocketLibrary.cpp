// The procedures that the table can do with its other procedures.

#include "platform/SocketLibrary.h"

namespace platform {

int TSocketLibrary::ReceivedPending(SOCKET s, unsigned long* argp) {
  return ioctlsocket(s, FIONREAD_CMD, argp);
}

int TSocketLibrary::WSASend(SOCKET s, const WSABUF* buffers, int count, int flags) {
  int total = 0;
  for (int i = 0; i < count; ++i) {
    const int len = static_cast<int>(buffers[i].len);
    const int n = send(s, buffers[i].buf, len, flags);
    // Bytes already taken count; the error shows again on the caller's next attempt.
    if (n < 0) return total > 0 ? total : n;
    total += n;
    if (n < len) break;
  }
  return total;
}

}  // namespace platform
