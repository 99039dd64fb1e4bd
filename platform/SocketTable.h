#pragma once
// Internal to the platform layer: the open sockets, their descriptors and the state of
// their network-event notification.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/ThreadQueue.h"
#include "platform/UniqueFd.h"
#include "platform/WinTypes.h"

namespace platform::detail {

struct TSocketRecord {
  TUniqueFd fd;
  // Notification target; hwnd 0 while none was requested.
  HWND hwnd = 0;
  UINT message = 0;
  long mask = 0;
  std::shared_ptr<TThreadQueue> queue;
  bool connecting = false;   // a non-blocking connect is under way
  bool connected = false;    // the connection is up
  bool readEnabled = false;  // FD_READ may be posted (no FD_READ outstanding)
  // FD_READ is outstanding but the descriptor is still watched: a receive usually follows
  // at once, and keeping the watch saves two interest changes per notification. Dropped
  // the first time readiness finds no receive happened.
  bool readWatchKept = false;
  bool writeWanted = false;    // a send would have blocked: FD_WRITE when writable
  bool closeReported = false;  // FD_CLOSE has been posted
  std::uint32_t watched = 0;   // epoll interest currently set
  int leftAfterReceive = -1;   // bytes the last receive left behind, -1 when not known
};

class TSocketTable {
 public:
  static TSocketTable& Instance();

  SOCKET Add(TUniqueFd fd);
  // The descriptor of a socket, or -1.
  int Fd(SOCKET s);
  bool Remove(SOCKET s);
  int Count();

  // Notification emulation; each call takes the table's lock.
  bool Select(SOCKET s, HWND hwnd, UINT message, long mask, std::shared_ptr<TThreadQueue> queue,
              bool alreadyConnected);
  void ConnectStarted(SOCKET s);
  void ConnectFailedAtOnce(SOCKET s, int error);
  void ConnectedAtOnce(SOCKET s);
  // left: the bytes the receive left in the buffer, -1 when not known.
  void Received(SOCKET s, int left = -1);
  // What the last receive left, or -1 when not known.
  int LeftAfterReceive(SOCKET s);
  void SendWouldBlock(SOCKET s);
  void Ready(SOCKET s, std::uint32_t events);

 private:
  void Post(TSocketRecord& r, SOCKET s, long event, int error);
  void UpdateInterest(TSocketRecord& r, SOCKET s);
  void MarkConnected(TSocketRecord& r, SOCKET s);

  std::mutex Mutex_;
  std::unordered_map<SOCKET, TSocketRecord> Sockets_;
  SOCKET Next_ = 1;
};

}  // namespace platform::detail
