#pragma once
// Internal to the HTTP client: where a request goes - worked out from the URL at its start,
// and from each "Location" its answers carry - and which credentials go with it. Pure
// functions of their arguments.

#include <cstdint>
#include <optional>
#include <string>

namespace http {

// The target of the request in progress.
struct THttpTarget {
  // The scheme is https.
  bool Tls = false;
  // What the request line names: a path, or the whole URL when a proxy is asked.
  std::string RequestPath;
  // What the socket connects to: the server itself, or the proxy.
  std::string ConnectHost;
  std::string ConnectPort;
  // The server, for the Host field ("80" or "443" when the URL names no port).
  std::string ServerHost;
  std::string ServerPort;
  // "scheme://host:port" of the user's URL: the only target the user's credentials go to.
  std::string OriginHostPort;
  // Credentials that came inside a relocation's URL, and the only "scheme://host:port" they
  // go to.
  std::string RelocationUser;
  std::string RelocationPass;
  std::string RelocationHostPort;

  const char* Scheme() const { return Tls ? "https" : "http"; }
  const char* DefaultPort() const { return Tls ? "443" : "80"; }
  // "scheme://host:port" of the server asked, host lower-cased.
  std::string HostPort(bool ViaProxy) const;
  bool operator==(const THttpTarget&) const = default;
};

// How the request reaches its server: directly (Host empty) or through an HTTP proxy.
struct THttpProxy {
  std::string Host;  // the Proxy setting: a host, "host:port" or a URL
  std::string Port;  // the ProxyPort setting, used when Host names none
  bool Used() const { return !Host.empty(); }
};

// What a URL gives at the start of a request.
struct THttpStart {
  THttpTarget Target;
  // The URL's own credentials (empty when it has none).
  std::string User;
  std::string Pass;
  // The path the document name is derived from (fragment cut off).
  std::string DocumentPath;
};

// Relocations one request follows at most; a longer chain ends it with a failure.
inline constexpr int kMaxRelocations = 20;

// The first target of a request for Url. A direct request resolves "./" and "../" against
// PreviousPath, the last request's path.
THttpStart FirstTarget(const std::string& Url, const THttpProxy& Proxy,
                       const std::string& PreviousPath);

// The connection to the proxy itself: its host, and its port (Port when it names none).
void ProxyEndpoint(const THttpProxy& Proxy, std::string& Host, std::string& Port);

// The target a "Location: Value" header of an answer with Status relocates to, and the URL
// it names in Location. Nothing when the header names no target (a 201's, an empty one,
// "http://" alone): the answer is final. Throws EHttpException (httpRelocationRefused) for
// any scheme but http and https, and once Followed relocations reached the limit.
std::optional<THttpTarget> NextTarget(const THttpTarget& Current, const THttpProxy& Proxy,
                                      const std::string& Value, std::int32_t Status, int Followed,
                                      std::string& Location);

// The credentials the request to Target carries: the relocation's own for its target, the
// user's (User, Pass) for the target the user named; false for none.
bool CredentialsFor(const THttpTarget& Target, bool ViaProxy, const std::string& User,
                    const std::string& Pass, std::string& SendUser, std::string& SendPass);

// The name a relocated document is stored under.
std::string RelocatedDocumentName(const std::string& Location);

}  // namespace http
