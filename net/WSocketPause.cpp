// Pausing the reading: the system stops reporting the connection's bytes (and its close,
// which comes behind them) until the owner wants more.

#include "net/WSocket.h"

namespace ws = platform::winsock;

namespace {
// What a paused connection is still told: its writability (and a connect).
constexpr long kReadEvents = platform::FD_READ | platform::FD_CLOSE;
}  // namespace

void TCustomWSocket::PauseReceiving() {
  if (ReceivePaused_ || SocketHandle_ == platform::INVALID_SOCKET) return;
  ReceivePaused_ = true;
  // Refused, the pause still holds: the notifications that come are used up unread.
  ws::WSAAsyncSelect(SocketHandle_, SocketWindow_, net::SocketMsgSelect,
                     SelectMask_ & ~kReadEvents);
}

void TCustomWSocket::ResumeReceiving() {
  if (!ReceivePaused_) return;
  ReceivePaused_ = false;
  if (SocketHandle_ == platform::INVALID_SOCKET) return;
  if (CloseHeld_) {
    // The close drains what is left before it reports the end, as it would have.
    CloseHeld_ = false;
    platform::PostMessage(SocketWindow_, net::SocketMsgSelect, SocketHandle_, HeldClose_);
    return;
  }
  // Asking for FD_READ again reports what the system holds; what a layer holds is announced.
  ws::WSAAsyncSelect(SocketHandle_, SocketWindow_, net::SocketMsgSelect, SelectMask_);
  if (HasBufferedInput()) PostReadNotification();
}

void TCustomWSocket::HoldClose(platform::LPARAM LParam) {
  CloseHeld_ = true;
  HeldClose_ = LParam;
}
