// Composing request headers.

#include "http/HttpRequestLines.h"

#include "http/HttpEncoding.h"
#include "http/RequestTarget.h"
#include "http/UrlSplit.h"

namespace http {

// Fields are joined as they stand, so Target and Host must arrive already encoded, Host for
// instance from HostField.
std::vector<std::string> ComposeRequestLines(const THttpRequestHead& H) {
  std::vector<std::string> L;
  L.push_back(H.Method + " " + H.Target + " HTTP/1.0");
  if (!H.Sender.empty()) L.push_back("From: " + H.Sender);
  if (!H.Accept.empty()) L.push_back("Accept: " + H.Accept);
  if (!H.Reference.empty()) L.push_back("Referer: " + H.Reference);
  if (H.SendsBody && !H.ContentType.empty()) L.push_back("Content-Type: " + H.ContentType);
  if (!H.Agent.empty()) L.push_back("User-Agent: " + H.Agent);
  L.push_back("Host: " + H.Host);
  if (H.NoCache) L.push_back("Pragma: no-cache");
  // Sent for an empty body too: a length of 0 gives "Content-Length: 0".
  if (H.SendsBody) L.push_back("Content-Length: " + std::to_string(H.ContentLength));
  if (H.ModifiedSince != 0) {
    const std::string Date = FormatHttpDate(H.ModifiedSince);
    // A date that formats to nothing drops the field, which would otherwise read just " GMT".
    if (!Date.empty()) L.push_back("If-Modified-Since: " + Date + " GMT");
  }
  // The flag alone decides, so an empty User with a password still goes out, encoded from
  // ":password".
  if (H.SendAuthorization)
    L.push_back("Authorization: Basic " + EncodeBase64(H.User + ":" + H.Pass));
  if (!H.ProxyUser.empty())
    L.push_back("Proxy-Authorization: Basic " + EncodeBase64(H.ProxyUser + ":" + H.ProxyPass));
  if (!H.Cookie.empty()) L.push_back("Cookie: " + H.Cookie);
  // One bound is enough: begin "500" alone gives "bytes=500-", from there to the end; end "500"
  // alone gives "bytes=-500", the last 500 bytes.
  if (!H.RangeBegin.empty() || !H.RangeEnd.empty())
    L.push_back("Range: bytes=" + H.RangeBegin + "-" + H.RangeEnd);
  return L;
}

// With default "80", port "8080" gives "host:8080", while "80" or an empty port gives "host".
// Ports are compared as text.
std::string HostField(const std::string& Host, const std::string& Port,
                      const std::string& DefaultPort) {
  // The port is part of the host a server builds its own URLs from.
  return EncodeUnsafeBytes(UrlHostForRequest(Host)) +
         (Port.empty() || Port == DefaultPort ? std::string() : ":" + Port);
}

std::vector<std::string> ComposeConnectLines(const std::string& Authority, const std::string& Agent,
                                             const std::string& ProxyUser,
                                             const std::string& ProxyPass) {
  std::vector<std::string> L{"CONNECT " + Authority + " HTTP/1.0", "Host: " + Authority};
  if (!Agent.empty()) L.push_back("User-Agent: " + Agent);
  // The proxy's credentials belong here, because what follows through the tunnel goes to the
  // server.
  if (!ProxyUser.empty())
    L.push_back("Proxy-Authorization: Basic " + EncodeBase64(ProxyUser + ":" + ProxyPass));
  return L;
}

}  // namespace http
