// THttpCli: the start of a request, and the host lookup that begins every connection.

#include "http/DocumentName.h"
#include "http/HttpProt.h"
#include "http/UrlSplit.h"

void THttpCli::StartRequest(THttpRequest Kind) {
  if (State_ != hsIdle) throw EHttpException("HTTP component is busy", 1);
  if ((Kind == rqPost || Kind == rqPut) && Settings_.UploadStream == nullptr)
    throw EHttpException("HTTP component has nothing to post", 2);
  // The body is sent from here on, by every connection of the request.
  const std::int64_t UploadStart =
      (Kind == rqPost || Kind == rqPut) ? Settings_.UploadStream->Position() : 0;

  // A connection the previous response left open (it stated Content-Length: 0) is of no
  // use any more; its late close must not reach this request.
  CloseQuietly();
  FollowOnClose_ = false;
  ++RequestSerial_;

  // Set first: a request aborted from the state-change handler reports its own kind.
  RequestKind_ = Kind;
  if (!EnterState(hsStarting)) return;
  // Of the last request only its path stays: a relative URL is resolved against it.
  http::THttpStart Start =
      http::FirstTarget(Settings_.URL, ProxySetting(), Request_.Target.RequestPath);
  Request_ = http::THttpRequestRun{.Target = std::move(Start.Target),
                                   .Location = Settings_.URL,
                                   .DocumentName = DeriveDocumentName(Start.DocumentPath),
                                   .UploadStart = UploadStart};
  if (!Start.User.empty()) Settings_.Username = Start.User;
  if (!Start.Pass.empty()) Settings_.Password = Start.Pass;
  ResetResponse();
  StartConnection();
}

void THttpCli::ResetResponse() {
  Response_ = http::THttpResponseState{};
}

void THttpCli::StartConnection() {
  ++ConnectionSerial_;
  if (!EnterState(hsResolving)) return;
  const TStillOurs Ours = StillOurs();
  ConnSocket_->SetLocalAddr(Settings_.LocalAddr);
  // The proxy's and the TLS handshake's replies are read as they come; only a body is read
  // ahead.
  ConnSocket_->SetReceivePace(0);
  Connection_ = http::THttpConnectionState{};
  ConnSocket_->SetLastError(0);
  if (ConnectByName()) return;
  try {
    // A bracketed IPv6 literal is looked up (at once) without its brackets.
    ConnSocket_->DnsLookup(http::UrlHostAddress(Request_.Target.ConnectHost));
  } catch (const std::exception& E) {
    if (!Ours()) return;
    Fail(0, E.what());
    SetState(hsIdle);
    return;
  }
  const http::THttpConnectionState::TLookup& Lookup = Connection_.Lookup;
  if (!Ours() || Lookup.Ended || !Lookup.Refused) return;
  // The socket refused to start the lookup through OnError; no end of it will come.
  const std::int32_t Error =
      Lookup.RefusalError != 0 ? Lookup.RefusalError : std::int32_t{platform::WSAEINVAL};
  Fail(Error, "can't start DNS lookup: " + NumberedErrorText(Error));
  SetState(hsIdle);
}
