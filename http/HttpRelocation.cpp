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
  // A scheme is compared without regard to case; any but http and https (file:, ftp:,
  // mailto:, ...) is neither followed nor taken as a path here.
  const std::string Named = httptext::LowerCase(UrlScheme(V));
  if (!Named.empty() && Named != "http" && Named != "https")
    throw EHttpException("Relocation to '" + EncodeUnsafeBytes(V) +
                             "' refused: only http and https URLs are followed",
                         httpRelocationRefused);
  const bool Absolute = !Named.empty() && httptext::StartsWith(V.substr(Named.size()), "://");
  std::string Proto, User, Pass, Host, Port, Path;
  if (Absolute) SplitUrl(Named + V.substr(Named.size()), Proto, User, Pass, Host, Port, Path);
  // "http://" naming neither host nor path ("http://", "http://:81") names no target either.
  if (Absolute && Host.empty() && Path.empty()) return;
  if (RelocationCount_ >= kMaxRelocations)
    throw EHttpException("Too many relocations (" + std::to_string(kMaxRelocations) + ")",
                         httpRelocationRefused);

  // An absolute target names its own scheme; any other keeps the current one.
  if (Absolute) TakeScheme(Proto);
  const std::string Scheme = std::string(this->Scheme()) + "://";
  if (Direct) {
    if (V[0] == '/') {
      RequestPath_ = V;
      Location_ = Scheme + ConnectHost_ + RequestPath_;
    } else if (Absolute && !Host.empty()) {
      RequestPath_ = Path.empty() ? std::string("/") : Path;
      Location_ = Scheme + Host + Path;
      ConnectHost_ = Host;
      ServerHost_ = Host;
      ConnectPort_ = Port.empty() ? std::string(DefaultPort()) : Port;
      ServerPort_ = ConnectPort_;
    } else if (Absolute) {
      RequestPath_ = Path;
      Location_ = Scheme + ServerHost_ + Path;
      ConnectHost_ = ServerHost_;
      ConnectPort_ = Port.empty() ? std::string(DefaultPort()) : Port;
      ServerPort_ = ConnectPort_;
    } else {
      RequestPath_ = UrlBase(RequestPath_) + V;
      Location_ = Scheme + ConnectHost_ + RequestPath_;
    }
  } else {
    if (V[0] == '/' || (Absolute && Host.empty())) {
      // A path on the server of the current target, which the proxy gets as a whole URL.
      std::string CurProto, CurUser, CurPass, CurHost, CurPort, CurPath;
      SplitUrl(RequestPath_, CurProto, CurUser, CurPass, CurHost, CurPort, CurPath);
      Location_ = Scheme + CurHost + (CurPort.empty() ? std::string() : ":" + CurPort) +
                  (Absolute ? Path : V);
      RequestPath_ = Location_;
    } else if (Absolute) {
      Location_ = Scheme + Host + (Port.empty() ? std::string() : ":" + Port) + Path;
      RequestPath_ = Location_;
      ServerHost_ = Host;
      ServerPort_ = Port.empty() ? std::string(DefaultPort()) : Port;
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
  // The server's credentials go only to the scheme, host and port the user named, or to a
  // target whose own URL carries them.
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
  return std::string(Scheme()) + "://" + httptext::LowerCase(Host) + ":" +
         (Port.empty() ? std::string(DefaultPort()) : Port);
}

void THttpCli::FollowRelocation(TCustomWSocket*, std::uint16_t) {
  const TStillOurs Ours = StillOurs();
  std::string Proto, User, Pass, Host, Port, Path;
  SplitUrl(Location_, Proto, User, Pass, Host, Port, Path);
  DocumentName_ = Path;
  DeriveDocumentName();
  RelocationPending_ = false;
  ++RelocationCount_;
  if (RequestKind_ == rqPost) RequestKind_ = rqGet;
  FollowOnClose_ = false;
  if (OnLocationChange) OnLocationChange(this);
  if (!Ours()) return;
  ResponseHeaders_.Clear();
  HeaderLineCount_ = 0;
  BodyChunkCount_ = 0;
  ContentLength_ = -1;
  ContentType_.clear();
  StatusCode_ = 0;
  if (!Proxy_.empty()) ChooseProxy();
  PostNotify(HttpMsgRestart, RequestSerial_);
}
