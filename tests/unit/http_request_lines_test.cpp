// The request header composed from the client's settings, without a socket: which lines,
// in which order, and which settings leave a line out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpRequestLines.h"

using Lines = std::vector<std::string>;

namespace {

// Sets just enough for a valid request, so whatever else turns up in a case's lines comes from
// that case's own setting. The loop below takes a fresh head for each case, which keeps one case's
// settings out of the next.
http::THttpRequestHead Bare() {
  http::THttpRequestHead H;
  H.Method = "GET";
  H.Target = "/x";
  H.Host = "server";
  return H;
}

TEST(HttpRequestLines, EachSettingAddsItsLineInItsPlace) {
  struct Case {
    const char* Name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*Set)(http::THttpRequestHead&);
    // Compared as a whole list: a missing line, an extra line or a changed order fails the case.
    Lines Expected;
  };
  const Case Cases[] = {
      {"bare", [](http::THttpRequestHead&) {}, {"GET /x HTTP/1.0", "Host: server"}},
      {"every option",
       [](http::THttpRequestHead& H) {
         H.Method = "PUT";
         H.SendsBody = true;
         H.ContentLength = 12;
         H.ContentType = "text/plain";
         H.Sender = "me@example";
         H.Accept = "*/*";
         H.Reference = "http://ref/";
         H.Agent = "Agent/1";
         H.NoCache = true;
         // Days counted from 30 December 1899: 2 days on is 1 January 1900, and the .5 is half a
         // day.
         H.ModifiedSince = 2.5;  // 1 January 1900, noon
         H.SendAuthorization = true;
         // User and password are joined by a colon and encoded in Base64: "u:p" becomes dTpw, and
         // the proxy's "pu:pp" becomes cHU6cHA=.
         H.User = "u";
         H.Pass = "p";
         H.ProxyUser = "pu";
         H.ProxyPass = "pp";
         H.Cookie = "a=b";
         // With no RangeEnd the range stays open, giving "bytes=100-".
         H.RangeBegin = "100";
       },
       {"PUT /x HTTP/1.0", "From: me@example", "Accept: */*", "Referer: http://ref/",
        "Content-Type: text/plain", "User-Agent: Agent/1", "Host: server", "Pragma: no-cache",
        "Content-Length: 12", "If-Modified-Since: Mon, 01 Jan 1900 12:00:00 GMT",
        "Authorization: Basic dTpw", "Proxy-Authorization: Basic cHU6cHA=", "Cookie: a=b",
        "Range: bytes=100-"}},
      {"a body's type and length only with a body",
       [](http::THttpRequestHead& H) {
         // SendsBody stays false here, and that alone suppresses both lines.
         H.ContentType = "text/plain";
         H.ContentLength = 12;
       },
       {"GET /x HTTP/1.0", "Host: server"}},
      {"an empty body still states its length",
       [](http::THttpRequestHead& H) {
         // No ContentType is set, so that line is left out, while the length is stated as 0.
         H.Method = "POST";
         H.SendsBody = true;
       },
       {"POST /x HTTP/1.0", "Host: server", "Content-Length: 0"}},
      {"credentials only when they are to be sent",
       [](http::THttpRequestHead& H) {
         // SendAuthorization stays false, so a known user and password are kept out of the header.
         H.User = "u";
         H.Pass = "p";
       },
       {"GET /x HTTP/1.0", "Host: server"}},
      {"an empty password still sends the user",
       [](http::THttpRequestHead& H) {
         H.SendAuthorization = true;
         // The colon stays although nothing follows it: "u:" encodes to dTo=.
         H.User = "u";
       },
       {"GET /x HTTP/1.0", "Host: server", "Authorization: Basic dTo="}},
      {"the end of a range alone",
       [](http::THttpRequestHead& H) { H.RangeEnd = "99"; },
       {"GET /x HTTP/1.0", "Host: server", "Range: bytes=-99"}},
  };
  for (const Case& C : Cases) {
    http::THttpRequestHead H = Bare();
    C.Set(H);
    EXPECT_EQ(http::ComposeRequestLines(H), C.Expected) << C.Name;
  }
}

TEST(HttpRequestLines, HostFieldNamesThePortUnlessItIsTheSchemesOwn) {
  const struct {
    // Default is the port the scheme implies. Port 80 is dropped against default 80 but named
    // against default 443, and an empty port counts as the default.
    std::string Host, Port, Default, Expected;
  } Cases[] = {
      {"server", "80", "80", "server"},
      {"server", "", "80", "server"},
      {"server", "8080", "80", "server:8080"},
      {"server", "80", "443", "server:80"},
      {"server", "443", "443", "server"},
      // A zone means something on this machine only; bytes a request may not carry are
      // encoded.
      {"[fe80::1%25eth0]", "81", "80", "[fe80::1]:81"},
      {"ser ver\x01", "80", "80", "ser%20ver%01"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(http::HostField(C.Host, C.Port, C.Default), C.Expected) << C.Host << " " << C.Port;
}

TEST(HttpRequestLines, ConnectAsksForTheTunnelWithTheProxysCredentialsOnly) {
  // Without an agent or proxy user just two lines remain. Unlike HostField, the Host line here
  // keeps the port even when it is 443.
  EXPECT_EQ(http::ComposeConnectLines("server:443", "", "", ""),
            (Lines{"CONNECT server:443 HTTP/1.0", "Host: server:443"}));
  // The arguments after the target are agent, proxy user and proxy password.
  EXPECT_EQ(http::ComposeConnectLines("server:8443", "Agent/1", "pu", "pp"),
            (Lines{"CONNECT server:8443 HTTP/1.0", "Host: server:8443", "User-Agent: Agent/1",
                   "Proxy-Authorization: Basic cHU6cHA="}));
}

}  // namespace
