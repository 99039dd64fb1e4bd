// A send batch held for a scope: while it is open, the socket's Send only queues (its checks
// and result are unchanged); Send() then hands everything queued to the library as one Send
// of it would, so that several pieces leave in one system call without being copied
// together. Left early (an exception), the batch leaves the queued bytes to the message loop.

#pragma once

#include "net/CustomWSocket.h"
#include "platform/StillOurs.h"

namespace net {

class TSendBatch {
 public:
  explicit TSendBatch(TCustomWSocket& Socket) : Socket_(Socket), Alive_(Socket.LifeToken()) {
    Socket_.BeginSendBatch();
  }
  TSendBatch(const TSendBatch&) = delete;
  TSendBatch& operator=(const TSendBatch&) = delete;
  // Ends the batch and hands what it queued to the library; may raise the socket's events.
  void Send() {
    if (Ended_) return;
    Ended_ = true;
    if (Alive_.Alive()) Socket_.EndSendBatch();
  }
  // No event may be raised from a destructor: a write notification is posted instead.
  ~TSendBatch() {
    if (!Ended_ && Alive_.Alive()) Socket_.DropSendBatch();
  }

 private:
  TCustomWSocket& Socket_;
  platform::TLifeToken Alive_;
  bool Ended_ = false;
};

}  // namespace net
