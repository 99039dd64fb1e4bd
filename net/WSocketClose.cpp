// Closing: Close, Abort, Shutdown and their common end, DoClose.

#include "net/WSocket.h"

namespace ws = platform::winsock;

namespace {
// While the library refuses to close at once, the thread waits this long at most for a
// message before it pumps and tries again: no spinning, and no wait without end.
constexpr int kCloseRetryWaitMs = 10;
}  // namespace

void TCustomWSocket::Close() {
  DoClose(true, 0);
}

void TCustomWSocket::Abort() {
  const platform::TStillOurs alive(LifeToken());
  CancelDnsLookup();
  if (!alive()) return;
  DiscardSendQueue();
  if (State_ == wsConnected && ProtoNumber_ == IPPROTO_TCP) {
    LingerOnOff_ = wsLingerOff;
    ApplyLinger();
    if (!alive()) return;
  }
  DoClose(false, 0);
}

void TCustomWSocket::Shutdown(int How) {
  if (SocketHandle_ != platform::INVALID_SOCKET) ws::shutdown(SocketHandle_, How);
}

void TCustomWSocket::DoClose(bool Shut, std::uint16_t Error) {
  if (SocketHandle_ == platform::INVALID_SOCKET) {
    if (State_ != wsClosed) {
      if (!ChangeState(wsClosed) || State_ != wsClosed) return;
      ApplyDefaults();
    }
    return;
  }
  if (State_ == wsClosed) return;
  if (Shut) Shutdown(1);

  const platform::SOCKET socket = SocketHandle_;
  const platform::TStillOurs ours(LifeToken(), SocketHandle_);
  while (ws::closesocket(socket) != 0) {
    LastError_ = ws::WSAGetLastError();
    if (LastError_ == platform::WSAEWOULDBLOCK) {
      platform::WaitMessage(kCloseRetryWaitMs);
      PumpWhileWaiting();
      // The pump may have run this component's own notifications, a close among them.
      if (!ours()) return;
      continue;
    }
    SocketHandle_ = platform::INVALID_SOCKET;
    ForgetReceived();
    if (LastError_ == platform::WSANOTINITIALISED) break;
    ReportSocketError("Disconnect (closesocket)");
    return;
  }

  const bool reported = CloseReported_;
  SocketHandle_ = platform::INVALID_SOCKET;
  ForgetReceived();
  ChangeState(wsClosed);
  if (!ours.Alive()) return;
  // A handler may connect again, from here on: the mark and the settings then belong to
  // the new connection.
  auto reopened = [this] {
    return SocketHandle_ != platform::INVALID_SOCKET || State_ != wsClosed;
  };
  if (!Destroying_ && !reported) {
    if (!reopened()) CloseReported_ = true;
    // Handed no socket, the trigger reads false only once the component is gone or a handler
    // connected again.
    if (!FireSessionClosed(Error)) return;
  }
  if (reopened()) return;
  try {
    ApplyDefaults();
  } catch (...) {
  }
}
