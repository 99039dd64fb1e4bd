// Where a request goes: the target of a URL, the relocation table and the credentials that
// go with a target.

#include "http/HttpTarget.h"

#include "http/DocumentName.h"
#include "http/HttpError.h"
#include "http/HttpText.h"
#include "http/RequestTarget.h"
#include "http/UrlSplit.h"

namespace http {

namespace {

bool IsHttps(const std::string& Proto) {
  return text::LowerCase(Proto) == "https";
}

}  // namespace

std::string THttpTarget::HostPort(bool ViaProxy) const {
  std::string Host = ConnectHost, Port = ConnectPort;
  if (ViaProxy) {
    std::string Proto, User, Pass, Path;
    SplitUrl(RequestPath, Proto, User, Pass, Host, Port, Path);
  }
  return std::string(Scheme()) + "://" + text::LowerCase(Host) + ":" +
         (Port.empty() ? std::string(DefaultPort()) : Port);
}

void ProxyEndpoint(const THttpProxy& Proxy, std::string& Host, std::string& Port) {
  std::string Proto, User, Pass, Path;
  SplitUrl(Proxy.Host, Proto, User, Pass, Host, Port, Path);
  if (Port.empty()) Port = Proxy.Port;
}

THttpStart FirstTarget(const std::string& Url, const THttpProxy& Proxy,
                       const std::string& PreviousPath) {
  THttpStart S;
  THttpTarget& T = S.Target;
  std::string Proto, Host, Port, Path;
  if (Proxy.Used()) {
    SplitUrl(Url, Proto, S.User, S.Pass, Host, Port, Path);
    T.Tls = IsHttps(Proto);
    // The proxy gets the absolute URL; user information stays out of it.
    T.RequestPath =
        RequestTarget((Proto.empty() ? std::string("http") : Proto) + "://" +
                      UrlHostForRequest(Host) + (Port.empty() ? std::string() : ":" + Port) + Path);
    ProxyEndpoint(Proxy, T.ConnectHost, T.ConnectPort);
  } else {
    // "./" and "../" are resolved against the previous request's path.
    Path = PreviousPath;
    SplitUrl(Url, Proto, S.User, S.Pass, Host, Port, Path);
    T.Tls = IsHttps(Proto);
    T.RequestPath = RequestTarget(Path);
    T.ConnectHost = Host;
    T.ConnectPort = Port.empty() ? std::string(T.DefaultPort()) : Port;
  }
  T.ServerHost = Host;
  T.ServerPort = Port.empty() ? std::string(T.DefaultPort()) : Port;
  if (T.RequestPath.empty()) T.RequestPath = "/";
  S.DocumentPath = Path.substr(0, Path.find('#'));
  T.OriginHostPort = T.HostPort(Proxy.Used());
  return S;
}

std::optional<THttpTarget> NextTarget(const THttpTarget& Current, const THttpProxy& Proxy,
                                      const std::string& V, std::int32_t Status, int Followed,
                                      std::string& Location) {
  // A 201's Location names the resource just created, not a place to repeat the request:
  // following it would send an upload a second time.
  if (Status == 201) return std::nullopt;
  // "Location:" with nothing (or only blanks) behind it names no target: the answer is
  // taken as it is.
  if (text::TrimBlanks(V).empty()) return std::nullopt;

  // A scheme is compared without regard to case; any but http and https (file:, ftp:,
  // mailto:, ...) is neither followed nor taken as a path here.
  const std::string Named = text::LowerCase(UrlScheme(V));
  if (!Named.empty() && Named != "http" && Named != "https")
    throw EHttpException("Relocation to '" + EncodeUnsafeBytes(V) +
                             "' refused: only http and https URLs are followed",
                         httpRelocationRefused);
  const bool Absolute = !Named.empty() && text::StartsWith(V.substr(Named.size()), "://");
  std::string Proto, User, Pass, Host, Port, Path;
  if (Absolute) SplitUrl(Named + V.substr(Named.size()), Proto, User, Pass, Host, Port, Path);
  // "http://" naming neither host nor path ("http://", "http://:81") names no target either.
  if (Absolute && Host.empty() && Path.empty()) return std::nullopt;
  if (Followed >= kMaxRelocations)
    throw EHttpException("Too many relocations (" + std::to_string(kMaxRelocations) + ")",
                         httpRelocationRefused);

  THttpTarget T = Current;
  // An absolute target names its own scheme; any other keeps the current one.
  if (Absolute) T.Tls = IsHttps(Proto);
  const std::string Scheme = std::string(T.Scheme()) + "://";
  if (!Proxy.Used()) {
    if (V[0] == '/') {
      T.RequestPath = V;
      Location = Scheme + T.ConnectHost + T.RequestPath;
    } else if (Absolute && !Host.empty()) {
      T.RequestPath = Path.empty() ? std::string("/") : Path;
      Location = Scheme + Host + Path;
      T.ConnectHost = Host;
      T.ServerHost = Host;
      T.ConnectPort = Port.empty() ? std::string(T.DefaultPort()) : Port;
      T.ServerPort = T.ConnectPort;
    } else if (Absolute) {
      T.RequestPath = Path;
      Location = Scheme + T.ServerHost + Path;
      T.ConnectHost = T.ServerHost;
      T.ConnectPort = Port.empty() ? std::string(T.DefaultPort()) : Port;
      T.ServerPort = T.ConnectPort;
    } else {
      T.RequestPath = UrlBase(T.RequestPath) + V;
      Location = Scheme + T.ConnectHost + T.RequestPath;
    }
  } else {
    if (V[0] == '/' || (Absolute && Host.empty())) {
      // A path on the server of the current target, which the proxy gets as a whole URL.
      std::string CurProto, CurUser, CurPass, CurHost, CurPort, CurPath;
      SplitUrl(T.RequestPath, CurProto, CurUser, CurPass, CurHost, CurPort, CurPath);
      Location = Scheme + CurHost + (CurPort.empty() ? std::string() : ":" + CurPort) +
                 (Absolute ? Path : V);
      T.RequestPath = Location;
    } else if (Absolute) {
      Location = Scheme + Host + (Port.empty() ? std::string() : ":" + Port) + Path;
      T.RequestPath = Location;
      T.ServerHost = Host;
      T.ServerPort = Port.empty() ? std::string(T.DefaultPort()) : Port;
    } else {
      T.RequestPath = UrlBase(T.RequestPath) + V;
      Location = T.RequestPath;
    }
  }

  // Nothing a server sent may reach the request line as it stands.
  T.RequestPath = RequestTarget(T.RequestPath);
  Location = RequestTarget(Location);

  if (Absolute && !User.empty() && !Pass.empty()) {
    // Credentials in a relocation's URL belong to its host and port alone; the user's own
    // stay for the host the user named.
    T.RelocationUser = User;
    T.RelocationPass = Pass;
    T.RelocationHostPort = T.HostPort(Proxy.Used());
  }
  return T;
}

bool CredentialsFor(const THttpTarget& Target, bool ViaProxy, const std::string& User,
                    const std::string& Pass, std::string& SendUser, std::string& SendPass) {
  const std::string HostPort = Target.HostPort(ViaProxy);
  if (!Target.RelocationHostPort.empty() && HostPort == Target.RelocationHostPort) {
    SendUser = Target.RelocationUser;
    SendPass = Target.RelocationPass;
    return true;
  }
  if ((User.empty() && Pass.empty()) || HostPort != Target.OriginHostPort) return false;
  SendUser = User;
  SendPass = Pass;
  return true;
}

std::string RelocatedDocumentName(const std::string& Location) {
  std::string Proto, User, Pass, Host, Port, Path;
  SplitUrl(Location, Proto, User, Pass, Host, Port, Path);
  return DeriveDocumentName(Path);
}

}  // namespace http
