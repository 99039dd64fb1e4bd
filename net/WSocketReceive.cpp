// Receiving: the receive loop that a read notification runs, and the reads that its
// OnDataAvailable handler makes.

#include <algorithm>

#include "net/WSocket.h"
#include "platform/Timer.h"

namespace ws = platform::winsock;

std::int32_t TCustomWSocket::ReceiveBytes(void* Buffer, std::int32_t BufferSize) {
  ++ReceiveCalls_;
  return NoteRead(RawReceive(Buffer, BufferSize, 0), BufferSize);
}

bool TCustomWSocket::ReceivesInPlace(std::int32_t BufferSize) {
  return Ahead_.Holds() || Ahead_.Wanted(BufferSize);
}

std::int32_t TCustomWSocket::ReceiveInPlace(TReceivedRun& Run, std::int32_t BufferSize) {
  ++ReceiveCalls_;
  std::int32_t n = 0;
  if (BufferSize <= 0) {
    n = 0;
  } else if (Ahead_.Holds()) {
    n = Ahead_.Lend(Run, BufferSize);
  } else if (Ahead_.Size() <= 0) {
    ws::WSASetLastError(platform::WSAEINVAL);
    n = -1;
  } else {
    // The same receive as RawReceive's through the read-ahead, for reads of any size.
    n = ws::recv(SocketHandle_, Ahead_.Room(), Ahead_.Size(), 0);
    NoteReceive(Ahead_.Size(), n);
    if (n > 0) {
      Ahead_.Filled(n, n == Ahead_.Size());
      n = Ahead_.Lend(Run, BufferSize);
    }
  }
  return NoteRead(n, BufferSize);
}

std::int32_t TCustomWSocket::NoteRead(std::int32_t n, std::int32_t BufferSize) {
  LastReceiveFilled_ = n > 0 && (n == BufferSize || Ahead_.EmptiedWhole());
  if (n < 0) {
    LastError_ = ws::WSAGetLastError();
  } else {
    ReadCount_ += n;
  }
  // A read outside the loop leaves what it did not take to be announced, as a receive
  // re-arms the system's notification.
  if (ReceiveLoopDepth_ == 0) AnnounceReadAhead();
  return n;
}

std::string TCustomWSocket::ReceiveText() {
  std::int32_t n = RcvdCount();
  if (n < 0) return std::string();
  if (n == 0) n = 255;
  std::string text(static_cast<std::size_t>(n), '\0');
  const std::int32_t m = ReceiveBytes(text.data(), n);
  text.resize(m > 0 ? static_cast<std::size_t>(m) : 0);
  return text;
}

std::int32_t TCustomWSocket::RawReceive(void* Buffer, std::int32_t BufferSize, std::int32_t Flags) {
  // Bytes held come first, whatever the read.
  if (Ahead_.Holds() && BufferSize > 0) return Ahead_.Take(Buffer, BufferSize);
  if (Flags != 0 || !Ahead_.Wanted(BufferSize)) {
    const std::int32_t n = ws::recv(SocketHandle_, static_cast<char*>(Buffer), BufferSize, Flags);
    if (Flags == 0) NoteReceive(BufferSize, n);
    return n;
  }
  const std::int32_t n = ws::recv(SocketHandle_, Ahead_.Room(), Ahead_.Size(), 0);
  NoteReceive(Ahead_.Size(), n);
  if (n <= 0) return n;
  Ahead_.Filled(n, n == Ahead_.Size());
  return Ahead_.Take(Buffer, BufferSize);
}

void TCustomWSocket::SetReceivePace(std::int32_t AheadBytes, std::int64_t DueBytes) {
  Ahead_.SetSize(AheadBytes);
  const bool counted = Ahead_.Size() > 0 && DueBytes >= 0;
  Mark_.SetDue(counted ? std::max<std::int64_t>(DueBytes - HeldInputBytes(), 0) : -1);
  // Raised again by the next full receive, if the new count allows.
  ApplyReceiveMark(1);
}

void TCustomWSocket::NoteReceive(std::int32_t Asked, std::int32_t Got) {
  ++SystemReceives_;
  if (Mark_.Known()) ApplyReceiveMark(Mark_.Received(Asked, Got, Ahead_.Size()));
}

void TCustomWSocket::ApplyReceiveMark(std::int32_t Level) {
  if (Level == Mark_.Level()) return;
  if (SocketHandle_ != platform::INVALID_SOCKET) {
    const int value = Level;
    if (ws::setsockopt(SocketHandle_, SOL_SOCKET, SO_RCVLOWAT,
                       reinterpret_cast<const char*>(&value), sizeof value) != 0) {
      // Nothing to report: the connection reads as it would without the mark.
      MarkTimer_.Stop();
      Mark_.Refused();
      return;
    }
  }
  Mark_.SetLevel(Level);
  if (Level > 1) {
    MarkTimer_.Start(net::TReceiveMark::kQuietCheckMs);
  } else {
    MarkTimer_.Stop();
  }
}

void TCustomWSocket::CheckReceiveMark() {
  // Bytes that trickle in below the mark are reported once nothing has come for a while.
  if (Mark_.Level() > 1 && Mark_.Quiet()) ApplyReceiveMark(1);
}

void TCustomWSocket::ForgetReceived() {
  Ahead_.Clear();
  ReadNotificationPosted_ = false;
  MarkTimer_.Stop();
  Mark_.Clear();
  ReceivePaused_ = false;
  CloseHeld_ = false;
}

std::int32_t TCustomWSocket::RcvdCount() {
  unsigned long pending = 0;
  if (ws::ioctlsocket(SocketHandle_, platform::FIONREAD_CMD, &pending) != 0) {
    ReportSocketError("ioctlSocket");
    return -1;
  }
  return static_cast<std::int32_t>(pending) + Ahead_.Held();
}

void TCustomWSocket::PostReadNotification() {
  if (ReadNotificationPosted_ || SocketHandle_ == platform::INVALID_SOCKET) return;
  ReadNotificationPosted_ = true;
  platform::PostMessage(SocketWindow_, net::SocketMsgSelect, SocketHandle_,
                        platform::MakeSelectReply(platform::FD_READ, 0));
}

bool TCustomWSocket::ReceiveLoop(std::uint16_t Error, TWSocketOptions Options) {
  const platform::TStillOurs ours(LifeToken(), SocketHandle_);
  ++ReceiveLoopDepth_;
  bool readLast = false;
  const std::uint32_t receivesBefore = SystemReceives_;
  const bool drained = ReceiveTurn(Error, Options, readLast);
  if (!ours.Alive()) return true;
  --ReceiveLoopDepth_;
  // Held bytes the loop leaves are announced, unless the handler took nothing: they then
  // wait for its next read, as bytes in the system do.
  if (ours() && readLast) {
    AnnounceReadAhead();
    // The system reports the socket again only after a receive. A loop that handed out bytes
    // read ahead and none from the system may have used up that report (what the last
    // receive said it left is old news by then): the next turn receives.
    if (SystemReceives_ == receivesBefore && Ahead_.Size() > 0) PostReadNotification();
  }
  return drained;
}

bool TCustomWSocket::ReceiveTurn(std::uint16_t Error, TWSocketOptions Options, bool& ReadLast) {
  const platform::TStillOurs ours(LifeToken(), SocketHandle_);
  char discard[1024];
  std::int64_t turn = 0;
  for (;;) {
    LastError_ = 0;
    try {
      const std::uint32_t callsBefore = ReceiveCalls_;
      const std::int64_t readBefore = ReadCount_;
      const bool handled = FireDataAvailable(Error);
      // The handler may have closed or destroyed the component.
      if (!ours()) return true;
      ReadLast = !handled || ReceiveCalls_ != callsBefore;
      bool filled = false;
      if (!handled) {
        const std::int32_t n = RawReceive(discard, sizeof discard, 0);
        if (n == -1) {
          LastError_ = ws::WSAGetLastError();
          if (LastError_ == platform::WSAEWOULDBLOCK) {
            LastError_ = 0;
            return true;
          }
        } else {
          turn += n;
          filled = n == static_cast<std::int32_t>(sizeof discard);
        }
      } else if (ReceiveCalls_ == callsBefore) {
        // A handler that read nothing would be called again and again for the same
        // bytes; they wait for its next read instead.
        return true;
      } else {
        turn += ReadCount_ - readBefore;
        filled = LastReceiveFilled_;
      }
      if (Options.Contains(wsoNoReceiveLoop)) return true;
      if (LastError_ != 0) return true;
      // A read that came back short emptied the socket, so only one that filled its buffer
      // needs to know what it left. Whatever arrives after a read is announced anew, as every
      // read re-arms the notification.
      if (!filled && !HasBufferedInput()) return true;
      if (filled) {
        unsigned long pending = 0;
        if (ws::ReceivedPending(SocketHandle_, &pending) != 0) {
          LastError_ = ws::WSAGetLastError();
          return true;
        }
        if (pending == 0 && !HasBufferedInput()) return true;
      }
      // The rest is announced again once the queue has had its turn.
      if (turn >= std::max<std::int64_t>(kReceiveTurnBytes, Ahead_.Size())) return false;
    } catch (...) {
      // A failing handler ends this loop only; the exception is not reported.
      return true;
    }
  }
}
