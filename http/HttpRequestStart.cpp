// THttpCli: the start of a request, the target it goes to, and the host lookup that
// begins every connection.

#include "http/DocumentName.h"
#include "http/HttpProt.h"
#include "http/HttpText.h"
#include "http/RequestTarget.h"
#include "http/UrlSplit.h"

void THttpCli::StartRequest(THttpRequest Kind) {
  if (State_ != hsIdle) throw EHttpException("HTTP component is busy", 1);
  if ((Kind == rqPost || Kind == rqPut) && UploadStream_ == nullptr)
    throw EHttpException("HTTP component has nothing to post", 2);
  // The body is sent from here on, by every connection of the request.
  const std::int64_t UploadStart =
      (Kind == rqPost || Kind == rqPut) ? UploadStream_->Position() : 0;

  // A connection the previous response left open (it stated Content-Length: 0) is of no
  // use any more; its late close must not reach this request.
  CloseQuietly();
  FollowOnClose_ = false;
  ++RequestSerial_;
  UploadStart_ = UploadStart;

  // Set first: a request aborted from the state-change handler reports its own kind.
  RequestKind_ = Kind;
  if (!EnterState(hsStarting)) return;
  ResetResponse();
  PrepareTarget();
  StartConnection();
}

void THttpCli::PrepareTarget() {
  std::string Proto, User, Pass, Host, Port, Path;
  if (!Proxy_.empty()) {
    SplitUrl(URL_, Proto, User, Pass, Host, Port, Path);
    ServerHost_ = Host;
    DocumentName_ = Path.substr(0, Path.find('#'));
    TakeScheme(Proto);
    if (!User.empty()) Username_ = User;
    if (!Pass.empty()) Password_ = Pass;
    // The proxy gets the absolute URL; user information stays out of it.
    RequestPath_ =
        RequestTarget((Proto.empty() ? std::string("http") : Proto) + "://" +
                      UrlHostForRequest(Host) + (Port.empty() ? std::string() : ":" + Port) + Path);
    ServerPort_ = Port.empty() ? std::string(DefaultPort()) : Port;
    ChooseProxy();
  } else {
    // "./" and "../" are resolved against the previous request's path.
    Path = RequestPath_;
    SplitUrl(URL_, Proto, User, Pass, Host, Port, Path);
    RequestPath_ = RequestTarget(Path);
    ServerHost_ = Host;
    TakeScheme(Proto);
    ServerPort_ = Port.empty() ? std::string(DefaultPort()) : Port;
    DocumentName_ = Path.substr(0, Path.find('#'));
    if (!User.empty()) Username_ = User;
    if (!Pass.empty()) Password_ = Pass;
    ConnectHost_ = Host;
    ConnectPort_ = Port.empty() ? std::string(DefaultPort()) : Port;
  }
  if (RequestPath_.empty()) RequestPath_ = "/";
  DeriveDocumentName();
  OriginHostPort_ = TargetHostPort();
  SendAuthorization_ = true;
}

void THttpCli::ChooseProxy() {
  std::string Proto, User, Pass, Host, Port, Path;
  SplitUrl(Proxy_, Proto, User, Pass, Host, Port, Path);
  ConnectHost_ = Host;
  ConnectPort_ = Port.empty() ? ProxyPort_ : Port;
}

void THttpCli::ResetResponse() {
  ResponseHeaders_.Clear();
  CompletionError_ = 0;
  DocumentName_.clear();
  StatusCode_ = 0;
  BytesReceived_ = 0;
  BytesSent_ = 0;
  HeaderLineCount_ = 0;
  BodyChunkCount_ = 0;
  ContentLength_ = -1;
  ContentType_.clear();
  UploadActive_ = false;
  ReceiveLength_ = 0;
  Location_ = URL_;
  // Left over from a request that was aborted in the middle of its header.
  RelocationPending_ = false;
  RelocationCount_ = 0;
  InHeader_ = false;
  ResponseOver_ = false;
  RelocationUser_.clear();
  RelocationPass_.clear();
  RelocationHostPort_.clear();
}

void THttpCli::DeriveDocumentName() {
  DocumentName_ = ::DeriveDocumentName(DocumentName_);
}

void THttpCli::StartConnection() {
  ResolvedAddr_.clear();
  ++ConnectionSerial_;
  ReceiveLength_ = 0;
  ResponseOver_ = false;
  Framing_ = TBodyFraming::UntilClose;
  Chunked_ = false;
  ContentLengthSeen_ = false;
  HeaderBytes_ = 0;
  TunnelPhase_ = false;
  TunnelOpen_ = false;
  TunnelReply_.clear();
  if (!EnterState(hsResolving)) return;
  const TStillOurs Ours = StillOurs();
  ConnSocket_->SetLocalAddr(LocalAddr_);

  SocketRefused_ = false;
  RefusalError_ = 0;
  LookupEnded_ = false;
  ConnSocket_->SetLastError(0);
  try {
    // A bracketed IPv6 literal is looked up (at once) without its brackets.
    ConnSocket_->DnsLookup(UrlHostAddress(ConnectHost_));
  } catch (const std::exception& E) {
    if (!Ours()) return;
    StatusCode_ = 404;
    ReasonPhrase_ = E.what();
    SetState(hsIdle);
    return;
  }
  if (!Ours() || LookupEnded_ || !SocketRefused_) return;
  // The socket refused to start the lookup through OnError; no end of it will come.
  const std::int32_t Error = RefusalError_ != 0 ? RefusalError_ : 10022;
  CompletionError_ = Error;
  StatusCode_ = 404;
  ReasonPhrase_ = "can't start DNS lookup: " + WinsockErrorText(Error) + " (Error #" +
                  std::to_string(Error) + ")";
  SetState(hsIdle);
}
