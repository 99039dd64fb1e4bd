#pragma once
// TWSocket with its protected parts opened up, so that a test can hand it a notification
// directly, look at its send queue or call its error reports.

#include "net/WSocket.h"

namespace support {

class ProbeSocket : public TWSocket {
 public:
  using TCustomWSocket::BlockPool_;
  using TCustomWSocket::ChangeState;
  using TCustomWSocket::DoClose;
  using TCustomWSocket::HandleWindowMessage;
  using TCustomWSocket::QueueData;
  using TCustomWSocket::ReportSocketError;
  using TCustomWSocket::SendQueue_;
  using TCustomWSocket::SocketHandle;
  using TCustomWSocket::SocketWindow;
  using TCustomWSocket::TryToSend;

  // Hands the component a network-event notification as the library would post it.
  void Notify(platform::SOCKET Socket, long Event, unsigned Error = 0) {
    TMessage msg{SocketMsgSelect, Socket,
                 platform::MakeSelectReply(static_cast<unsigned>(Event), Error), 0};
    HandleWindowMessage(msg);
  }
  // Posts the same notification to the component's window instead.
  void PostNotify(platform::SOCKET Socket, long Event, unsigned Error = 0) {
    platform::PostMessage(SocketWindow(), SocketMsgSelect, Socket,
                          platform::MakeSelectReply(static_cast<unsigned>(Event), Error));
  }
};

}  // namespace support
