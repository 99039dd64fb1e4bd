#pragma once
// Internal to the HTTP client: the lines of a request header, composed from the client's
// settings. Pure functions; the client hands each line to OnCommand before it goes out.

#include <cstdint>
#include <string>
#include <vector>

namespace http {

// Everything a request header is made of.
struct THttpRequestHead {
  std::string Method;  // "GET", "HEAD", "PUT", "POST"
  std::string Target;  // what the request line names
  std::string Host;    // the value of the Host field
  // PUT and POST: the body's type and length go into the header.
  bool SendsBody = false;
  std::int64_t ContentLength = 0;
  std::string ContentType;
  std::string Sender;     // From
  std::string Accept;     // Accept
  std::string Reference;  // Referer
  std::string Agent;      // User-Agent
  std::string Cookie;
  bool NoCache = false;
  double ModifiedSince = 0;  // If-Modified-Since, 0 for none
  // Basic credentials: for the server when SendAuthorization is set, for the proxy when
  // ProxyUser is not empty.
  bool SendAuthorization = false;
  std::string User, Pass;
  std::string ProxyUser, ProxyPass;
  std::string RangeBegin, RangeEnd;
};

// The header lines in the order they are sent, without line ends and without the empty
// line that ends the header. Fields whose setting is empty are left out.
std::vector<std::string> ComposeRequestLines(const THttpRequestHead& Head);

// The value of the Host field: the host as a request may carry it, with the port unless it
// is the scheme's default.
std::string HostField(const std::string& Host, const std::string& Port,
                      const std::string& DefaultPort);

// The header of a CONNECT request for a tunnel to Authority ("host:port") through a proxy.
std::vector<std::string> ComposeConnectLines(const std::string& Authority, const std::string& Agent,
                                             const std::string& ProxyUser,
                                             const std::string& ProxyPass);

}  // namespace http
