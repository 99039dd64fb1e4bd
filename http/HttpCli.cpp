// THttpCli: construction, destruction, states, the notification window, properties and
// the event triggers.

#include <algorithm>
#include <utility>

#include "http/HttpProt.h"
#include "net/SocksLevel.h"
#include "platform/AsciiText.h"

THttpCli::THttpCli() {
  NotifyWindow_ = THttpCli::AllocateNotifyWindow([this](TMessage& Msg) { NotifyWndProc(Msg); });
  try {
    ConnSocket_ = std::make_unique<TWSocket>();
  } catch (...) {
    THttpCli::ReleaseNotifyWindow(NotifyWindow_);
    throw;
  }
  InstallSocketHandlers();
}

THttpCli::~THttpCli() {
  // Waiting operations and handlers further up the stack see the component gone.
  Life_.End();
  // The socket closes silently; nothing of it may reach this half-destroyed object.
  ConnSocket_->OnSessionClosed = nullptr;
  ConnSocket_->OnDataAvailable = nullptr;
  ConnSocket_->OnSessionConnected = nullptr;
  ConnSocket_->OnTlsHandshakeDone = nullptr;
  ConnSocket_->OnDataSent = nullptr;
  ConnSocket_->OnDnsLookupDone = nullptr;
  ConnSocket_->OnChangeState = nullptr;
  // A report of the closing socket goes nowhere, rather than out of a destructor.
  ConnSocket_->OnError = [](TCustomWSocket*) {};
  ConnSocket_->OnSocksConnected = nullptr;
  ConnSocket_->OnSocksError = nullptr;
  try {
    ConnSocket_.reset();
  } catch (...) {
    // A failing close while being destroyed has nobody left to tell.
  }
  THttpCli::ReleaseNotifyWindow(NotifyWindow_);
}

void THttpCli::InstallSocketHandlers() {
  TWSocket& S = *ConnSocket_;
  S.OnSessionClosed = [this](TCustomWSocket* Sender, std::uint16_t Error) {
    if (QuietClose_) return;
    ++SessionClosedRuns_;
    SessionClosed(Sender, Error);
  };
  S.OnDataAvailable = [this](TCustomWSocket* Sender, std::uint16_t Error) {
    HandleDataAvailable(Sender, Error);
  };
  S.OnSessionConnected = [this](TCustomWSocket* Sender, std::uint16_t Error) {
    HandleSessionConnected(Sender, Error);
  };
  S.OnTlsHandshakeDone = [this](TCustomWSocket* Sender, std::uint16_t Error) {
    HandleTlsHandshakeDone(Sender, Error);
  };
  S.OnDataSent = [this](TCustomWSocket* Sender, std::uint16_t Error) {
    HandleDataSent(Sender, Error);
  };
  S.OnDnsLookupDone = [this](TCustomWSocket* Sender, std::uint16_t Error) {
    HandleDnsLookupDone(Sender, Error);
  };
  // Only for the timing record: the TCP connection comes up before a TLS handshake.
  S.OnChangeState = [this](TCustomWSocket*, TSocketState, TSocketState NewState) {
    if (NewState == wsConnected && State_ == hsConnecting)
      Timing_.Mark(http::THttpTimingRecorder::TStep::TcpUp);
  };
  S.OnError = [this](TCustomWSocket* Sender) { HandleSocketError(Sender); };
  S.OnSocksConnected = [this](TCustomWSocket* Sender, std::uint16_t Error) {
    HandleSocksConnected(Sender, Error);
  };
  S.OnSocksError = [this](TCustomWSocket* Sender, std::int32_t Error, const std::string& Msg) {
    HandleSocksError(Sender, Error, Msg);
  };
}

void THttpCli::SetState(THttpClientState NewState) {
  if (NewState == State_) return;
  State_ = NewState;
  TimeoutsStateChanged(NewState);
  TimingStateChanged(NewState);
  if (NewState != hsIdle) {
    if (OnStateChange) OnStateChange(this);
    return;
  }
  // The end is reported from the queue, so the notification that ended the request
  // finishes first. The message carries what it reports, taken before OnStateChange: a
  // request started from a handler cannot change it.
  Request_.UploadActive = false;
  const auto Report = (static_cast<platform::LPARAM>(RequestKind_) << 16) |
                      static_cast<platform::LPARAM>(Request_.CompletionError & 0xFFFF);
  const platform::WPARAM Serial = RequestSerial_;
  const platform::HWND Window = NotifyWindow_;
  if (OnStateChange) OnStateChange(this);
  // Posted even when a handler destroyed the component: the message then finds no window.
  platform::PostMessage(Window, HttpMsgRequestDone, Serial, Report);
}

bool THttpCli::EnterState(THttpClientState NewState) {
  const TSameRequest Same = SameRequest();
  if (NewState == hsReceivingBody) {
    // A body of known length may gather in the system up to the read-ahead size: a peer
    // that writes in small pieces then wakes the client once per buffer.
    const http::THttpResponseState& R = Response_;
    ConnSocket_->SetReceivePace(
        Settings_.ReceiveAhead,
        R.Framing == http::THttpBodyFraming::Length
            ? std::max<std::int64_t>(
                  R.ContentLength - Request_.BytesReceived - Connection_.ReceiveLength, 0)
            : -1);
    ReceivePace_.Start(Settings_.RateLimit, http::TRatePace::Clock::now(),
                       ConnSocket_->ReadCount());
  }
  SetState(NewState);
  return Same() && State_ == NewState;
}

void THttpCli::PostNotify(platform::UINT Msg, platform::WPARAM WParam, platform::LPARAM LParam) {
  platform::PostMessage(NotifyWindow_, Msg, WParam, LParam);
}

void THttpCli::NotifyWndProc(TMessage& Msg) {
  switch (Msg.Msg) {
    case HttpMsgRequestDone: {
      DoneSerial_ = static_cast<std::uint32_t>(Msg.WParam);
      const auto Kind = static_cast<THttpRequest>((Msg.LParam >> 16) & 0xFF);
      const auto Error = static_cast<std::uint16_t>(Msg.LParam & 0xFFFF);
      if (OnRequestDone) OnRequestDone(this, Kind, Error);
      break;
    }
    case HttpMsgSetIdle:
      // A request that is over (or a newer one) is not ended by a late report.
      if (static_cast<std::uint32_t>(Msg.WParam) == RequestSerial_) SetState(hsIdle);
      break;
    case HttpMsgRestart:
      if (static_cast<std::uint32_t>(Msg.WParam) == RequestSerial_ && State_ != hsIdle &&
          State_ != hsAborting)
        StartConnection();
      break;
    default: Msg.Result = platform::DefWindowProc(NotifyWindow_, Msg.Msg, Msg.WParam, Msg.LParam);
  }
}

platform::HWND THttpCli::AllocateNotifyWindow(TWndMethod Handler) {
  return AllocateMethodWindow(std::move(Handler));
}

void THttpCli::ReleaseNotifyWindow(platform::HWND Handle) {
  ReleaseMethodWindow(Handle);
}

void THttpCli::CloseConnection() {
  ConnSocket_->Close();
}

void THttpCli::CloseAndEnd() {
  const TSameRequest Same = SameRequest();
  const std::uint32_t Runs = SessionClosedRuns_;
  CloseConnection();
  if (!Same()) return;
  // Already closed (the peer was faster): nothing reported the close, so report it here.
  if (SessionClosedRuns_ == Runs) {
    ++SessionClosedRuns_;
    SessionClosed(ConnSocket_.get(), 0);
  }
}

void THttpCli::SessionClosed(TCustomWSocket* Sender, std::uint16_t Error) {
  if (FollowOnClose_)
    FollowRelocation(Sender, Error);
  else
    HandleSessionClosed(Sender, Error);
}

void THttpCli::CloseQuietly() {
  if (ConnSocket_->State() == wsClosed) return;
  const platform::TScopedRollback Quiet(LifeToken(), QuietClose_, true);
  ConnSocket_->Close();
}

void THttpCli::SetMultiThreaded(bool V) {
  Settings_.MultiThreaded = V;
  ConnSocket_->SetMultiThreaded(V);
}

void THttpCli::SetSocksServer(const std::string& V) {
  // Held as the socket will hold it.
  Settings_.SocksServer = platform::ascii::TrimBlanks(V);
}

void THttpCli::SetSocksLevel(const std::string& V) {
  if (std::string Level = net::SocksLevelOf(V); !Level.empty()) {
    Settings_.SocksLevel = std::move(Level);
    return;
  }
  // Refused now, with the socket's own report, rather than at the next connection, which
  // would then quietly go through at level 5.
  if (ConnSocket_->State() == wsClosed) ConnSocket_->SetSocksLevel(V);
}

void THttpCli::SetSocksPort(const std::string& V) {
  Settings_.SocksPort = platform::ascii::TrimBlanks(V);
}

void THttpCli::SetSocksUsercode(const std::string& V) {
  Settings_.SocksUsercode = V;
}

void THttpCli::SetSocksPassword(const std::string& V) {
  Settings_.SocksPassword = V;
}

void THttpCli::SetSocksAuthentication(TSocksAuthentication V) {
  Settings_.SocksAuthentication = V;
}

void THttpCli::ApplySocksSettings() {
  // The socket is closed here, so it takes every value; an empty server means a direct
  // connection.
  TWSocket& S = *ConnSocket_;
  S.SetSocksServer(Settings_.SocksServer);
  S.SetSocksPort(Settings_.SocksPort);
  S.SetSocksLevel(Settings_.SocksLevel);
  S.SetSocksUsercode(Settings_.SocksUsercode);
  S.SetSocksPassword(Settings_.SocksPassword);
  S.SetSocksAuthentication(Settings_.SocksAuthentication);
}

void THttpCli::ApplySendSettings() {
  TWSocket& S = *ConnSocket_;
  S.SetGatherSends(Settings_.GatherSends);
  // The socket's options are touched only when the setting asks for a change.
  const TWSocketOptions Options = S.ComponentOptions();
  if (Options.Contains(wsoTcpNoDelay) != Settings_.TcpNoDelay)
    S.SetComponentOptions(Settings_.TcpNoDelay ? Options.With(wsoTcpNoDelay)
                                               : Options.Without(wsoTcpNoDelay));
}

bool THttpCli::FireCookie(const std::string& Data, bool& Accept) {
  return Raise(OnCookie, Data, Accept);
}

bool THttpCli::FireSessionConnected() {
  return Raise(OnSessionConnected);
}

bool THttpCli::FireRequestHeaderBegin() {
  return Raise(OnRequestHeaderBegin);
}

bool THttpCli::FireRequestHeaderEnd() {
  return Raise(OnRequestHeaderEnd);
}

bool THttpCli::FireHeaderBegin() {
  Response_.InHeader = true;
  return Raise(OnHeaderBegin);
}

bool THttpCli::FireHeaderEnd() {
  Response_.InHeader = false;
  return Raise(OnHeaderEnd);
}

bool THttpCli::FireDocBegin() {
  return Raise(OnDocBegin);
}

bool THttpCli::FireDocData(const void* Buffer, std::int32_t Len) {
  return Raise(OnDocData, Buffer, Len);
}

bool THttpCli::FireDocEnd() {
  return Raise(OnDocEnd);
}

bool THttpCli::FireSendBegin() {
  return Raise(OnSendBegin);
}

bool THttpCli::FireSendData(const void* Buffer, std::int32_t Len) {
  return Raise(OnSendData, Buffer, Len);
}

bool THttpCli::FireSendEnd() {
  return Raise(OnSendEnd);
}
