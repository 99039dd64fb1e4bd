// The TLS layer: starting the handshake when the connection (or the SOCKS grant) comes,
// driving it by read notifications, and carrying records once it is done.

#include "net/TlsWSocket.h"

#include <algorithm>

namespace ws = platform::winsock;

namespace {
// Ciphertext read from the socket at once.
constexpr std::size_t kFeedSize = 64 * 1024;
// Plaintext gathered into one record before it is sealed (TLS's largest record).
constexpr std::size_t kRecordSize = 16 * 1024;
}  // namespace

void TCustomTlsWSocket::Connect() {
  // A connection in use keeps its session; the layers below refuse the call.
  if (SocketHandle() == platform::INVALID_SOCKET || State() == wsClosed) {
    Session_.reset();
    OwnerWaits_ = false;
    AwaitingTls_ = TlsEnabled_;
    EndAnnounced_ = false;
  }
  TCustomSocksWSocket::Connect();
}

void TCustomTlsWSocket::ApplyDefaults() {
  TCustomSocksWSocket::ApplyDefaults();
  Session_.reset();
  OwnerWaits_ = false;
  AwaitingTls_ = false;
  EndAnnounced_ = false;
}

void TCustomTlsWSocket::StartTlsHandshake() {
  if (SocketHandle() == platform::INVALID_SOCKET || State() != wsConnected) {
    ReportError("Can't start TLS: not connected");
    return;
  }
  if (Session_) {
    ReportError("Can't start TLS: already started");
    return;
  }
  BeginHandshake(false);
}

// --- Handshake ----------------------------------------------------------------------------

bool TCustomTlsWSocket::FireSessionConnected(std::uint16_t Error) {
  if (Error != 0 || !TlsEnabled_ || Session_ || SocksPhase() != socksPhaseNone)
    return TCustomSocksWSocket::FireSessionConnected(Error);
  const platform::TStillOurs ours(LifeToken(), SocketHandle());
  BeginHandshake(true);
  return ours();
}

void TCustomTlsWSocket::BeginHandshake(bool OwnerWaits) {
  OwnerWaits_ = OwnerWaits;
  AwaitingTls_ = false;
  EndAnnounced_ = false;
  TlsErrorText_.clear();
  TlsInfo_ = TTlsInfo{};
  TlsPeerCertificate_ = TTlsInfo{};
  net::TTlsSettings settings;
  settings.ServerName = TlsServerName_.empty() ? Addr() : TlsServerName_;
  settings.CaFile = TlsCaFile_;
  settings.Insecure = TlsInsecure_;
  settings.PinnedSha256 = TlsPinnedSha256_;
  std::string error;
  Session_ = net::TTlsSession::Create(settings, error);
  if (!Session_) {
    HandshakeFailed(TlsErrorSetup, error);
    return;
  }
  ContinueHandshake();
}

void TCustomTlsWSocket::ContinueHandshake() {
  for (;;) {
    const net::TTlsSession::TStep step = Session_->Handshake();
    // An alert that ends a failed handshake still goes out.
    if (FlushOutput() == TFlush::Failed) {
      HandshakeFailed(TlsErrorClosed, "connection failed during the TLS handshake: " +
                                          WinsockErrorText(ws::WSAGetLastError()));
      return;
    }
    if (step == net::TTlsSession::TStep::Failed) {
      TlsPeerCertificate_ = Session_->PeerCertificate();
      HandshakeFailed(Session_->CertificateFailure() ? TlsErrorCertificate : TlsErrorHandshake,
                      Session_->FailureText());
      return;
    }
    if (step == net::TTlsSession::TStep::Done) {
      HandshakeSucceeded();
      return;
    }
    const std::int32_t n = FeedFromSocket();
    if (n > 0) continue;
    if (n == 0) {
      HandshakeFailed(TlsErrorClosed, "the server closed the connection during the TLS handshake");
      return;
    }
    const int error = ws::WSAGetLastError();
    // Nothing more yet: the next read notification goes on from here.
    if (error == platform::WSAEWOULDBLOCK) return;
    HandshakeFailed(TlsErrorClosed,
                    "connection failed during the TLS handshake: " + WinsockErrorText(error));
    return;
  }
}

void TCustomTlsWSocket::HandshakeSucceeded() {
  TlsInfo_ = Session_->Info();
  TlsPeerCertificate_ = Session_->PeerCertificate();
  // A close drops the session with the socket.
  if (!Raise(OnTlsHandshakeDone, 0) || !Session_) return;
  if (OwnerWaits_) {
    OwnerWaits_ = false;
    if (!TCustomSocksWSocket::FireSessionConnected(0) || !Session_) return;
  }
  // What the owner queued during the handshake goes out now.
  const platform::TStillOurs ours(LifeToken(), SocketHandle());
  TryToSend();
  if (!ours() || !Session_) return;
  AnnounceBufferedPlaintext();
}

void TCustomTlsWSocket::HandshakeFailed(std::int32_t Error, const std::string& Text) {
  TlsErrorText_ = Text;
  const auto error = static_cast<std::uint16_t>(Error);
  const bool ownerWaits = OwnerWaits_;
  OwnerWaits_ = false;
  if (!Raise(OnTlsHandshakeDone, error)) return;
  if (ownerWaits && !TCustomSocksWSocket::FireSessionConnected(error)) return;
  DoClose(true, error);
}

// --- Records ------------------------------------------------------------------------------

TCustomTlsWSocket::TFlush TCustomTlsWSocket::FlushOutput() {
  for (;;) {
    std::int32_t len = 0;
    const char* data = Session_->PendingOutput(len);
    if (len == 0) return TFlush::Done;
    const std::int32_t n = ws::send(SocketHandle(), data, len, 0);
    if (n > 0) {
      Session_->ConsumeOutput(n);
      continue;
    }
    if (n < 0 && ws::WSAGetLastError() == platform::WSAEWOULDBLOCK) return TFlush::WouldBlock;
    if (n == 0) ws::WSASetLastError(platform::WSAECONNABORTED);
    return TFlush::Failed;
  }
}

std::int32_t TCustomTlsWSocket::FeedFromSocket() {
  if (Incoming_.size() != kFeedSize) Incoming_.resize(kFeedSize);
  const std::int32_t n = TCustomSocksWSocket::RawReceive(
      Incoming_.data(), static_cast<std::int32_t>(Incoming_.size()), 0);
  if (n > 0) Session_->Feed(Incoming_.data(), n);
  return n;
}

bool TCustomTlsWSocket::ReceivesInPlace(std::int32_t BufferSize) {
  return !Session_ && !AwaitingTls_ && TCustomSocksWSocket::ReceivesInPlace(BufferSize);
}

std::int32_t TCustomTlsWSocket::RawReceive(void* Buffer, std::int32_t BufferSize,
                                           std::int32_t Flags) {
  if (!Session_ || !Session_->HandshakeDone())
    return TCustomSocksWSocket::RawReceive(Buffer, BufferSize, Flags);
  for (;;) {
    const std::int32_t n = Session_->Read(static_cast<char*>(Buffer), BufferSize);
    if (n > 0) {
      // Records the session answers by itself (a key update) go out on the way.
      if (Session_->HasOutput()) FlushOutput();
      return n;
    }
    if (n == 0) {
      AnnounceSessionEnd();
      return 0;
    }
    if (n == -2) {
      AnnounceSessionEnd();
      ws::WSASetLastError(TlsErrorReceive);
      return -1;
    }
    const std::int32_t fed = FeedFromSocket();
    if (fed == 0) {
      // The connection's end: a failure when it cut a record short.
      Session_->FeedEnd();
      if (Session_->Ending() == net::TTlsSession::TEnding::Failed) continue;
    }
    if (fed <= 0) return fed;
  }
}

bool TCustomTlsWSocket::HasBufferedInput() {
  if (TCustomSocksWSocket::HasBufferedInput()) return true;
  return Session_ && Session_->HandshakeDone() && SessionHasPlaintext();
}

std::int64_t TCustomTlsWSocket::HeldInputBytes() {
  const std::int64_t below = TCustomSocksWSocket::HeldInputBytes();
  return Session_ && Session_->HandshakeDone() ? below + Session_->BufferedBytes() : below;
}

std::int32_t TCustomTlsWSocket::RcvdCount() {
  if (!Session_ || !Session_->HandshakeDone()) return TCustomSocksWSocket::RcvdCount();
  if (SessionHasPlaintext()) return static_cast<std::int32_t>(kRecordSize);
  return TCustomSocksWSocket::RcvdCount();
}

std::int32_t TCustomTlsWSocket::RawSendBlocks(const platform::WSABUF* Buffers, std::int32_t Count) {
  if (!Session_ && (!AwaitingTls_ || SocksPhase() != socksPhaseNone))
    return TCustomSocksWSocket::RawSendBlocks(Buffers, Count);
  // No plaintext goes anywhere before the server has been verified.
  if (!Session_ || !Session_->HandshakeDone()) {
    ws::WSASetLastError(platform::WSAEWOULDBLOCK);
    return -1;
  }
  switch (FlushOutput()) {
    case TFlush::WouldBlock: return -1;
    case TFlush::Failed: return -1;
    case TFlush::Done: break;
  }
  std::int64_t total = 0;
  Staging_.clear();
  for (std::int32_t i = 0; i < Count; ++i) {
    const char* data = Buffers[i].buf;
    std::size_t left = Buffers[i].len;
    total += static_cast<std::int64_t>(left);
    while (left > 0) {
      const std::size_t take = std::min(left, kRecordSize - Staging_.size());
      Staging_.append(data, take);
      data += take;
      left -= take;
      if (Staging_.size() == kRecordSize) {
        Session_->Write(Staging_.data(), static_cast<std::int32_t>(Staging_.size()));
        Staging_.clear();
      }
    }
  }
  if (!Staging_.empty())
    Session_->Write(Staging_.data(), static_cast<std::int32_t>(Staging_.size()));
  Staging_.clear();
  // Sealed records that the socket does not take now go out on its next write notification.
  if (FlushOutput() == TFlush::Failed) return -1;
  const auto sent = static_cast<std::int32_t>(total);
  if (sent > 0) FireSendData(sent);
  return sent;
}

// --- Notifications ------------------------------------------------------------------------

void TCustomTlsWSocket::HandleWindowMessage(TMessage& Msg) {
  if (Session_ && Msg.Msg == net::SocketMsgSelect && SocketHandle() != platform::INVALID_SOCKET &&
      static_cast<platform::SOCKET>(Msg.WParam) == SocketHandle()) {
    unsigned events = platform::SelectEvent(Msg.LParam);
    const unsigned error = platform::SelectError(Msg.LParam);
    if (events & platform::FD_WRITE) {
      const TFlush flushed = FlushOutput();
      // The owner hears that its data went out only once the records did, and hears
      // nothing of writability during the handshake.
      if (flushed == TFlush::WouldBlock || !Session_->HandshakeDone())
        events &= ~platform::FD_WRITE;
    }
    if (events == 0) return;
    Msg.LParam = platform::MakeSelectReply(events, error);
  }
  TCustomSocksWSocket::HandleWindowMessage(Msg);
}

bool TCustomTlsWSocket::FireDataAvailable(std::uint16_t Error) {
  if (!Session_) return TCustomSocksWSocket::FireDataAvailable(Error);
  if (!Session_->HandshakeDone()) {
    if (Error != 0)
      HandshakeFailed(TlsErrorClosed,
                      "connection failed during the TLS handshake: " + WinsockErrorText(Error));
    else
      ContinueHandshake();
    return true;
  }
  const platform::TStillOurs ours(LifeToken(), SocketHandle());
  const auto readBefore = ReadCount();
  const bool handled = TCustomSocksWSocket::FireDataAvailable(Error);
  if (!ours() || !Session_) return handled;
  // A handler that read nothing is not called again for the same bytes: they wait for its
  // next read, as in the layers below.
  if (handled && ReadCount() == readBefore) return handled;
  // An ended session reads nothing more; its close is on its way.
  if (Session_->Ending() != net::TTlsSession::TEnding::Open) return handled;
  // Only a receive on the socket re-enables its read notification, and a read served from
  // the session's buffer made none: one is made here, which also takes in what has come.
  if (!SessionHasPlaintext()) FeedFromSocket();
  AnnounceBufferedPlaintext();
  return handled;
}

void TCustomTlsWSocket::AnnounceBufferedPlaintext() {
  if (ReadNotificationPosted() || !Session_ || !Session_->HandshakeDone() ||
      SocketHandle() == platform::INVALID_SOCKET)
    return;
  // The socket announces only bytes still in the system; decrypted ones wait in the session.
  if (SessionHasPlaintext()) PostReadNotification();
}

bool TCustomTlsWSocket::SessionHasPlaintext() {
  const bool any = Session_->HasPlaintext();
  if (!any) AnnounceSessionEnd();
  return any;
}

void TCustomTlsWSocket::AnnounceSessionEnd() {
  const net::TTlsSession::TEnding ending = Session_->Ending();
  if (ending == net::TTlsSession::TEnding::Open || EndAnnounced_) return;
  EndAnnounced_ = true;
  const bool failed = ending == net::TTlsSession::TEnding::Failed;
  if (failed) TlsErrorText_ = Session_->FailureText();
  if (SocketHandle() == platform::INVALID_SOCKET) return;
  // Handled as the system's own close: what is still to read is read first, then
  // OnSessionClosed, then the socket closes. A server that ends its document with
  // close_notify often waits for the client to close; a broken one may never close.
  platform::PostMessage(
      SocketWindow(), net::SocketMsgSelect, SocketHandle(),
      platform::MakeSelectReply(platform::FD_CLOSE, failed ? unsigned{TlsErrorReceive} : 0u));
}

bool TCustomTlsWSocket::FireSessionClosed(std::uint16_t Error) {
  // The system's close may come before the session's own: a failed session still ends the
  // connection with its failure.
  if (Error == 0 && Session_ && Session_->Ending() == net::TTlsSession::TEnding::Failed)
    Error = static_cast<std::uint16_t>(TlsErrorReceive);
  return TCustomSocksWSocket::FireSessionClosed(Error);
}
