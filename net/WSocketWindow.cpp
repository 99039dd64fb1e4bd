// The hidden notification window, the dispatch of its messages and the message pumps.

#include "net/WSocket.h"
#include "platform/MessagePump.h"

platform::HWND AllocateMethodWindow(TWndMethod Method) {
  return platform::AllocateHWnd(
      [Method = std::move(Method)](platform::HWND, platform::UINT msg, platform::WPARAM wParam,
                                   platform::LPARAM lParam) -> platform::LRESULT {
        TMessage message{msg, wParam, lParam, 0};
        Method(message);
        return message.Result;
      });
}

void ReleaseMethodWindow(platform::HWND Window) {
  platform::DeallocateHWnd(Window);
}

void TCustomWSocket::AllocateSocketWindow() {
  WindowLink_ = std::make_shared<TCustomWSocket*>(this);
  // The procedure finds its component through the link, which ReleaseSocketWindow cuts
  // first, so a message still on its way finds no component.
  std::weak_ptr<TCustomWSocket*> link = WindowLink_;
  SocketWindow_ = platform::AllocateHWnd([link](platform::HWND hwnd, platform::UINT msg,
                                                platform::WPARAM wParam,
                                                platform::LPARAM lParam) -> platform::LRESULT {
    std::shared_ptr<TCustomWSocket*> component = link.lock();
    if (!component || *component == nullptr)
      return platform::DefWindowProc(hwnd, msg, wParam, lParam);
    TMessage message{msg, wParam, lParam, 0};
    (*component)->HandleWindowMessage(message);
    return message.Result;
  });
}

void TCustomWSocket::ReleaseSocketWindow() {
  if (SocketWindow_ == 0) return;
  if (WindowLink_) *WindowLink_ = nullptr;
  if (platform::DeallocateHWnd(SocketWindow_)) SocketWindow_ = 0;
}

void TCustomWSocket::HandleWindowMessage(TMessage& Msg) {
  const platform::TStillOurs alive(LifeToken());
  try {
    switch (Msg.Msg) {
      case net::SocketMsgSelect: HandleSelectEvent(Msg); break;
      case net::SocketMsgHostByName: HandleLookupDone(Msg); break;
      case net::SocketMsgTestException: throw ESocketException("Test exception in WSocket");
      default:
        Msg.Result = platform::DefWindowProc(SocketWindow_, Msg.Msg, Msg.WParam, Msg.LParam);
        break;
    }
  } catch (const std::exception& E) {
    if (alive()) HandleBgException(E);
  }
}

void TCustomWSocket::HandleSelectEvent(TMessage& Msg) {
  const platform::SOCKET socket = static_cast<platform::SOCKET>(Msg.WParam);
  // A notification for a socket closed meanwhile names a handle that is no longer ours
  // (handles are never reused); one that names no socket at all is never ours.
  if (socket == platform::INVALID_SOCKET || socket != SocketHandle_) return;
  const unsigned events = platform::SelectEvent(Msg.LParam);
  const auto error = static_cast<std::uint16_t>(platform::SelectError(Msg.LParam));
  // Handlers may close, reconnect or destroy the component: after each step the rest
  // applies only while the same socket is still the component's.
  const platform::TStillOurs same(LifeToken(), SocketHandle_);

  if ((events & platform::FD_CONNECT) && State_ != wsConnected) {
    if (!ChangeState(wsConnected) || !FireSessionConnected(error)) return;
    if (error != 0 && State_ != wsClosed) Close();
    if (!same()) return;
  }
  if (events & platform::FD_READ) {
    ReadNotificationPosted_ = false;
    if (State_ != wsConnected && (!ChangeState(wsConnected) || !FireSessionConnected(error)))
      return;
    // Paused, the notification is used up: resuming asks the system again.
    if (!ReceivePaused_) ReceiveLoop(error, ComponentOptions_);
    if (!same()) return;
  }
  if (events & platform::FD_WRITE) {
    TryToSend();
    if (!same() || (QueueDrained_ && !FireDataSent(error))) return;
  }
  if ((events & platform::FD_ACCEPT) && !FireSessionAvailable(error)) return;
  if (events & platform::FD_CLOSE) {
    if (State_ == wsConnecting) return;
    // Paused before or while draining: the close waits until the bytes before it are read.
    if (ReceivePaused_) {
      HoldClose(Msg.LParam);
      return;
    }
    const bool drained = ReceiveLoop(0, ComponentOptions_.Without(wsoNoReceiveLoop));
    if (!same()) return;
    if (ReceivePaused_) {
      HoldClose(Msg.LParam);
      return;
    }
    if (!drained) {
      // Data still comes before the close: the close waits behind other messages and
      // goes on draining when its turn comes again.
      platform::PostMessage(SocketWindow_, Msg.Msg, Msg.WParam, Msg.LParam);
      return;
    }
    if (!CloseReported_) {
      CloseReported_ = true;
      if (!FireSessionClosed(error)) return;
    }
    if (State_ != wsClosed) Close();
  }
}

bool TCustomWSocket::PumpMessage() {
  // The dispatched handler may destroy this component: nothing of it is touched after.
  switch (platform::PumpOne()) {
    case platform::TPumpStep::Empty: return false;
    case platform::TPumpStep::Quit: QuitReceived_ = true; return true;
    case platform::TPumpStep::Dispatched: return true;
  }
  return false;
}

void TCustomWSocket::PumpMessages() {
  const platform::TStillOurs alive(LifeToken());
  platform::PumpPending([&] { return alive(); }, [this] { QuitReceived_ = true; });
}

void TCustomWSocket::PumpWhileWaiting() {
  PumpMessages();
}
