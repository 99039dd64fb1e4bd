// THttpCli: working out the target of a "location" header and following it.

#include "http/HttpProt.h"
#include "http/HttpText.h"
#include "http/RequestTarget.h"
#include "http/UrlSplit.h"

void THttpCli::TakeLocation(const std::string& V) {
  // A 201's Location names the resource just created, not a place to repeat the request:
  // following it would send an upload a second time.
  if (StatusCode_ == 201) return;
  // "Location:" with nothing (or only blanks) behind it names no target: the answer is
  // taken as it is.
  if (httptext::TrimBlanks(V).empty()) return;

  const bool Direct = Proxy_.empty();
  // A scheme is compared without regard to case; any but http (file:, ftp:, mailto:, and
  // https until this client speaks it) is neither followed nor taken as a path here.
  const std::string Scheme = httptext::LowerCase(UrlScheme(V));
  if (!Scheme.empty() && Scheme != "http")
    throw EHttpException(
        "Relocation to '" + EncodeUnsafeBytes(V) + "' refused: only http URLs are followed",
        httpRelocationRefused);
  const bool Absolute = httptext::StartsWith(httptext::LowerCase(V.substr(0, 7)), "http://");
  std::string Proto, User, Pass, Host, Port, Path;
  if (Absolute) SplitUrl("http://" + V.substr(7), Proto, User, Pass, Host, Port, Path);
  // "http://" naming neither host nor path ("http://", "http://:81") names no target either.
  if (Absolute && Host.empty() && Path.empty()) return;
  if (RelocationCount_ >= kMaxRelocations)
    throw EHttpException("Too many relocations (" + std::to_string(kMaxRelocations) + ")",
                         httpRelocationRefused);

  if (Direct) {
    if (V[0] == '/') {
      RequestPath_ = V;
      Location_ = "http://" + ConnectHost_ + RequestPath_;
    } else if (Absolute && !Host.empty()) {
      RequestPath_ = Path.empty() ? std::string("/") : Path;
      Location_ = "http://" + Host + Path;
      ConnectHost_ = Host;
      ServerHost_ = Host;
      ConnectPort_ = Port.empty() ? std::string("80") : Port;
      ServerPort_ = ConnectPort_;
    } else if (Absolute) {
      RequestPath_ = Path;
      Location_ = "http://" + ServerHost_ + Path;
      ConnectHost_ = ServerHost_;
      ConnectPort_ = Port.empty() ? std::string("80") : Port;
      ServerPort_ = ConnectPort_;
    } else {
      RequestPath_ = UrlBase(RequestPath_) + V;
      Location_ = "http://" + ConnectHost_ + RequestPath_;
    }
  } else {
    if (V[0] == '/' || (Absolute && Host.empty())) {
      // A path on the server of the current target, which the proxy gets as a whole URL.
      std::string CurProto, CurUser, CurPass, CurHost, CurPort, CurPath;
      SplitUrl(RequestPath_, CurProto, CurUser, CurPass, CurHost, CurPort, CurPath);
      Location_ = (CurProto.empty() ? std::string("http") : CurProto) + "://" + CurHost +
                  (CurPort.empty() ? std::string() : ":" + CurPort) + (Absolute ? Path : V);
      RequestPath_ = Location_;
    } else if (Absolute) {
      Location_ = "http://" + Host + (Port.empty() ? std::string() : ":" + Port) + Path;
      RequestPath_ = Location_;
      ServerHost_ = Host;
      ServerPort_ = Port.empty() ? std::string("80") : Port;
    } else {
      RequestPath_ = UrlBase(RequestPath_) + V;
      Location_ = RequestPath_;
    }
  }

  // Nothing a server sent may reach the request line as it stands.
  RequestPath_ = RequestTarget(RequestPath_);
  Location_ = RequestTarget(Location_);

  const std::string Target = TargetHostPort();
  if (Absolute && !User.empty() && !Pass.empty()) {
    // Credentials in a relocation's URL belong to its host and port alone; the user's own
    // stay for the host the user named.
    RelocationUser_ = User;
    RelocationPass_ = Pass;
    RelocationHostPort_ = Target;
  }
  SendAuthorization_ =
      Target == OriginHostPort_ || (!RelocationHostPort_.empty() && Target == RelocationHostPort_);
  RelocationPending_ = true;
}

bool THttpCli::ChooseCredentials(std::string& User, std::string& Pass) const {
  const std::string Target = TargetHostPort();
  if (!RelocationHostPort_.empty() && Target == RelocationHostPort_) {
    User = RelocationUser_;
    Pass = RelocationPass_;
    return true;
  }
  if ((Username_.empty() && Password_.empty()) || Target != OriginHostPort_) return false;
  User = Username_;
  Pass = Password_;
  return true;
}

std::string THttpCli::TargetHostPort() const {
  std::string Host = ConnectHost_, Port = ConnectPort_;
  if (!Proxy_.empty()) {
    std::string Proto, User, Pass, Path;
    SplitUrl(RequestPath_, Proto, User, Pass, Host, Port, Path);
  }
  return httptext::LowerCase(Host) + ":" + (Port.empty() ? std::string("80") : Port);
}

void THttpCli::FollowRelocation(TCustomWSocket*, std::uint16_t) {
  const auto Life = LifeToken();
  const std::uint32_t Serial = RequestSerial_;
  const THttpClientState Expected = State_;
  std::string Proto, User, Pass, Host, Port, Path;
  SplitUrl(Location_, Proto, User, Pass, Host, Port, Path);
  DocumentName_ = Path;
  DeriveDocumentName();
  RelocationPending_ = false;
  ++RelocationCount_;
  if (RequestKind_ == rqPost) RequestKind_ = rqGet;
  FollowOnClose_ = false;
  if (OnLocationChange) OnLocationChange(this);
  if (Interrupted(this, Life, Serial, Expected)) return;
  ResponseHeaders_.Clear();
  HeaderLineCount_ = 0;
  BodyChunkCount_ = 0;
  ContentLength_ = -1;
  ContentType_.clear();
  StatusCode_ = 0;
  if (!Proxy_.empty()) ChooseProxy();
  PostNotify(HttpMsgRestart, Serial);
}
