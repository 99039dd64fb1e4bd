// THttpCli: the connection's life - lookup done, connecting, connected, closed - and Abort.

#include <cstdint>
#include <optional>
#include <string>

#include "http/HttpProt.h"
#include "http/HttpText.h"
#include "net/SendBatch.h"
#include "platform/ExceptionText.h"
#include "platform/SocketLibrary.h"

void THttpCli::HandleDnsLookupDone(TCustomWSocket* Sender, std::uint16_t Error) {
  // Only the lookup this request is waiting for counts; one cancelled by Abort does not.
  if (State_ != hsResolving) return;
  Connection_.Lookup.Ended = true;
  if (Error != 0) {
    Fail(Error, "can't resolve hostname to IP address");
    HandleSessionClosed(Sender, Error);
    return;
  }
  http::THttpConnectionState& C = Connection_;
  C.Addresses = ConnSocket_->DnsResultList();
  if (C.Addresses.empty()) C.Addresses.push_back(ConnSocket_->DnsResult());
  C.AddressIndex = 0;
  C.Address = C.Addresses.front();
  if (!EnterState(hsConnecting)) return;
  if (!AnnounceAddress(0)) return;
  ConnectResolved();
}

bool THttpCli::AnnounceAddress(std::uint16_t Error) {
  if (Connection_.Addresses.size() < 2 || !OnConnectAddress) return true;
  const TSameRequest Same = SameRequest();
  OnConnectAddress(this, Connection_.Address, Request_.Target.ConnectPort, Error);
  return Same() && State_ == hsConnecting;
}

bool THttpCli::TryNextAddress(std::uint16_t Error) {
  // Errors that say something about this address only; any other would repeat itself.
  switch (Error) {
    case platform::WSAECONNREFUSED:
    case platform::WSAETIMEDOUT:
    case platform::WSAENETUNREACH:
    case platform::WSAEHOSTUNREACH:
    case platform::WSAEAFNOSUPPORT:
    case platform::WSAEADDRNOTAVAIL: break;
    default: return false;
  }
  http::THttpConnectionState& C = Connection_;
  if (!Settings_.SocksServer.empty() || C.AddressIndex + 1 >= C.Addresses.size()) return false;
  if (!AnnounceAddress(Error)) return true;
  const TStillOurs Ours = StillOurs();
  CloseQuietly();
  if (!Ours()) return true;
  C.Address = C.Addresses[++C.AddressIndex];
  if (!AnnounceAddress(0)) return true;
  ConnectResolved();
  return true;
}

void THttpCli::ConnectResolved() {
  const auto Ours = platform::TStillOurs(LifeToken(), RequestSerial_, ConnectionSerial_);
  TWSocket& S = *ConnSocket_;
  std::string Detail;
  try {
    S.SetAddr(Connection_.Address);
    S.SetLocalAddr(Settings_.LocalAddr);
    S.SetPort(Request_.Target.ConnectPort);
    S.SetProto("tcp");
    ApplySocksSettings();
    ApplyTlsSettings();
    ApplySendSettings();
    S.SetLastError(0);
    S.Connect();
  } catch (const std::exception& E) {
    Detail = E.what();
    if (Detail.empty()) Detail = "connection refused by the socket";
  }
  if (!Ours() || State_ != hsConnecting) return;
  if (Detail.empty() && (S.State() == wsConnecting || S.State() == wsConnected)) return;
  // Refused, through OnError or an exception: no connect report will follow.
  FailConnect(S.LastError() != 0 ? S.LastError() : std::int32_t{platform::WSAEINVAL}, Detail);
}

void THttpCli::FailConnect(std::int32_t Error, const std::string& Detail) {
  if (Detail.empty() && Error > 0 && Error <= 0xFFFF &&
      TryNextAddress(static_cast<std::uint16_t>(Error)))
    return;
  Fail(Error, "can't connect: " + (Detail.empty() ? NumberedErrorText(Error) : Detail));
  const TSameRequest Same = SameRequest();
  ConnSocket_->Close();
  if (!Same()) return;
  HandleSessionClosed(ConnSocket_.get(), static_cast<std::uint16_t>(Error));
}

void THttpCli::HandleSessionConnected(TCustomWSocket* Sender, std::uint16_t Error) {
  if (State_ != hsConnecting) return;
  if (Error != 0 && TryNextAddress(Error)) return;
  if (Error != 0) {
    Fail(Error, ConnectErrorText(Error));
    HandleSessionClosed(Sender, Error);
    return;
  }
  // Through a proxy an https request first opens its tunnel, then runs the handshake.
  if (Tunnelling() && !Connection_.TunnelOpen) {
    if (Connection_.TunnelPhase) return;
    const TStillOurs Ours = StillOurs();
    std::string Failure;
    try {
      StartTunnel();
      return;
    } catch (const std::exception& E) {
      Failure = E.what();
    }
    if (!Ours()) return;
    FailConnect(10057, Failure);
    return;
  }
  if (!EnterState(hsConnected) || !FireSessionConnected()) return;
  LineHandler_ = &THttpCli::ProcessHeaderLine;
  if (!EnterState(hsAwaitingHeader)) return;
  const TStillOurs Ours = StillOurs();

  std::string Failure;
  std::uint16_t Code = httpRequestNotSent;
  try {
    // With HeaderAlone a body that fits in one turn leaves with the header in one system
    // call, and a longer one starts once the header has gone (OnDataSent, then BodyDelay), so
    // that the server reads the header on its own: body bytes read with the header shift the
    // server's writes of the rest off its page boundaries.
    std::optional<net::TSendBatch> Batch;
    if (Settings_.HeaderAlone) Batch.emplace(*ConnSocket_);
    switch (RequestKind_) {
      case rqHead: SendRequest("HEAD"); break;
      case rqPut: SendRequest("PUT"); break;
      case rqPost: SendRequest("POST"); break;
      default: SendRequest("GET"); break;
    }
    if (!Ours()) return;
    // A socket that refused the header has ended the connection; no body follows.
    if (SendsBody() && ConnSocket_->State() == wsConnected) {
      if (!FireSendBegin()) return;
      Request_.UploadActive = true;
      // The first turn goes right behind the header, without waiting.
      if (!Settings_.HeaderAlone ||
          Request_.UploadRemaining <= std::int64_t{Settings_.UploadBurst} * kUploadChunkSize) {
        SendUploadTurn();
        if (!Ours()) return;
      }
    }
    if (Batch) Batch->Send();
    return;
  } catch (...) {
    Failure = platform::CurrentExceptionText();
    if (http::text::CurrentErrorCode() == httpLocalStreamFailed) Code = httpLocalStreamFailed;
  }
  if (!Ours()) return;
  FailRequest(Failure.empty() ? std::string("The request could not be sent") : Failure, Code);
}

void THttpCli::FailRequest(const std::string& Reason, std::uint16_t Error) {
  // Reported as a failure: a request that was not sent whole must not end as a success.
  Request_.UploadActive = false;
  FailReception(Reason, Error);
}

void THttpCli::HandleSessionClosed(TCustomWSocket* Sender, std::uint16_t Error) {
  Request_.UploadActive = false;
  if (State_ == hsConnecting && Response_.StatusCode == 0) {
    // Closed before it was ever established: that is a failure to connect, not an empty
    // answer.
    if (Error != 0)
      Fail(Error, ConnectErrorText(Error));
    else if (ConnSocket_->SocksNegotiating())
      Fail(httpSocksClosed, "The SOCKS server closed the connection during the negotiation");
    else
      Fail(0, "Connection closed before it was established");
  }
  if (Receiving() && !Connection_.ResponseOver) TakeUnexpectedClose(Error);
  if (Response_.InHeader) {
    if (!FireHeaderEnd() || State_ == hsIdle) return;
    if (Response_.RelocationPending && State_ != hsAborting)
      FollowRelocation(Sender, 0);
    else
      PostNotify(HttpMsgSetIdle, RequestSerial_);
    return;
  }
  if (Response_.BodyBlocks > 0) {
    // Once per response, whichever way its connection ends.
    Response_.BodyBlocks = 0;
    if (!FireDocEnd() || State_ == hsIdle) return;
  }
  PostNotify(HttpMsgSetIdle, RequestSerial_);
}

void THttpCli::TakeUnexpectedClose(std::uint16_t Error) {
  const http::THttpResponseState& R = Response_;
  const std::int64_t Received = Request_.BytesReceived;
  std::uint16_t Code = 0;
  std::string Reason;
  if (Error != 0) {
    // A reset (or any other error, a failed TLS session too) keeps its socket error number.
    Code = Error;
    Reason = ConnectErrorText(Error);
  } else if (State_ == hsAwaitingHeader && R.HeaderLines == 0) {
    Code = httpNoResponse;
    Reason = "Connection closed before any response";
  } else if (State_ == hsAwaitingHeader && !R.RelocationPending) {
    Code = httpHeaderCut;
    Reason = "Connection closed before the end of the response header";
  } else if (State_ == hsReceivingBody && R.Framing == http::THttpBodyFraming::Length &&
             Received < R.ContentLength) {
    Code = httpBodyCut;
    Reason = "Connection closed after " + std::to_string(Received) + " of " +
             std::to_string(R.ContentLength) + " bytes";
  } else if (State_ == hsReceivingBody && R.Framing == http::THttpBodyFraming::Chunked &&
             !R.Chunks.Finished()) {
    Code = httpBodyCut;
    Reason =
        "Connection closed after " + std::to_string(Received) + " bytes, inside a chunked body";
  }
  if (Code == 0) return;
  Fail(Code, Reason);
  Response_.RelocationPending = false;
  Connection_.ResponseOver = true;
  Request_.UploadActive = false;
}

std::string THttpCli::ConnectErrorText(std::int32_t Error) const {
  // The SOCKS and TLS numbers are no socket errors: their text is the one the layer gave with
  // its refusal.
  if (IsTlsError(Error) && !ConnSocket_->TlsErrorText().empty())
    return "TLS: " + ConnSocket_->TlsErrorText() + " (Error #" + std::to_string(Error) + ")";
  const http::THttpConnectionState& C = Connection_;
  if (IsSocksError(Error) && Error == C.SocksErrorNumber && !C.SocksErrorText.empty())
    return "SOCKS: " + C.SocksErrorText + " (Error #" + std::to_string(Error) + ")";
  return NumberedErrorText(Error);
}

std::string THttpCli::NumberedErrorText(std::int32_t Error) {
  return WinsockErrorText(Error) + " (Error #" + std::to_string(Error) + ")";
}

void THttpCli::Fail(std::int32_t Error, const std::string& Reason) {
  Response_.StatusCode = 404;
  ReasonPhrase_ = Reason;
  Request_.CompletionError = Error;
}

void THttpCli::HandleSocketError(TCustomWSocket* Sender) {
  Connection_.Lookup.Refused = true;
  // Some refusals leave their number only in the library's last error, not in LastError.
  Connection_.Lookup.RefusalError =
      Sender->LastError() != 0 ? Sender->LastError() : platform::winsock::WSAGetLastError();
  if (QuietClose_) return;
  if (OnSocketError) OnSocketError(this);
}

void THttpCli::HandleSocksConnected(TCustomWSocket* Sender, std::uint16_t Error) {
  if (OnSocksConnected) OnSocksConnected(Sender, Error);
}

void THttpCli::HandleSocksError(TCustomWSocket* Sender, std::int32_t Error,
                                const std::string& Msg) {
  Connection_.SocksErrorNumber = Error;
  Connection_.SocksErrorText = Msg;
  if (OnSocksError) OnSocksError(Sender, Error, Msg);
}

void THttpCli::Abort() {
  if (State_ == hsIdle) {
    CloseQuietly();
    return;
  }
  EndRequest("Connection aborted on request", httpAborted);
}

void THttpCli::EndRequest(const std::string& Reason, std::uint16_t Error) {
  const bool WasResolving = State_ == hsResolving;
  if (!EnterState(hsAborting)) return;
  const TStillOurs Ours = StillOurs();
  const TSameRequest Same = SameRequest();
  if (WasResolving) {
    try {
      ConnSocket_->CancelDnsLookup();
    } catch (...) {
      // The lookup's result is ignored in any case.
    }
    if (!Ours()) return;
  }
  Fail(Error, Reason);
  Request_.UploadActive = false;
  Connection_.ResponseOver = true;
  if (WasResolving) {
    HandleSessionClosed(ConnSocket_.get(), 0);
  } else {
    CloseConnection();
  }
  if (!Same()) return;
  SetState(hsIdle);
}
