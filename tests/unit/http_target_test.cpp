// The first target of a request, worked out from the URL and the proxy setting without a
// socket.

#include <gtest/gtest.h>

#include <string>

#include "http/HttpTarget.h"

namespace {

struct TargetCase {
  const char* Name;
  std::string Url;
  std::string Proxy;  // empty: direct
  // Path of the preceding document, the base for a relative URL: "./y.htm" after "/dir/old.htm"
  // gives "/dir/y.htm".
  std::string Previous;
  // Expected.
  bool Tls;
  // Connect is where the socket goes, the proxy if there is one, and Server is the host the URL
  // names. Document is the path without percent-encoding: "/a b\x7f" where RequestPath has
  // "/a%20b%7F".
  std::string RequestPath, ConnectHost, ConnectPort, ServerHost, ServerPort, Origin, Document;
  // Defaulted so that rows without credentials can leave them out.
  std::string User = "", Pass = "";
};

TEST(HttpTarget, FirstTargetOfAUrl) {
  const TargetCase Cases[] = {
      {"plain", "http://server/dir/page.htm", "", "", false, "/dir/page.htm", "server", "80",
       "server", "80", "http://server:80", "/dir/page.htm"},
      {"no path asks for the root", "http://server", "", "", false, "/", "server", "80", "server",
       "80", "http://server:80", ""},
      {"port", "http://Server:8080/x?q=1#frag", "", "", false, "/x?q=1", "Server", "8080", "Server",
       "8080", "http://server:8080", "/x?q=1"},
      {"https on its own port", "https://server/x", "", "", true, "/x", "server", "443", "server",
       "443", "https://server:443", "/x"},
      {"credentials stay out of the target", "http://u:p@server/x", "", "", false, "/x", "server",
       "80", "server", "80", "http://server:80", "/x", "u", "p"},
      {"relative to the previous path", "./y.htm", "", "/dir/old.htm", false, "/dir/y.htm", "",
       "80", "", "80", "http://:80", "/dir/y.htm"},
      {"unsafe bytes are encoded", "http://server/a b\x7f", "", "", false, "/a%20b%7F", "server",
       "80", "server", "80", "http://server:80", "/a b\x7f"},
      {"proxy gets the absolute URL", "http://u:p@server:81/x#f", "proxy:3128", "", false,
       "http://server:81/x", "proxy", "3128", "server", "81", "http://server:81", "/x", "u", "p"},
      {"proxy without a port takes the setting", "http://server/x", "proxy", "", false,
       "http://server/x", "proxy", "8000", "server", "80", "http://server:80", "/x"},
      {"proxy as a URL", "https://server/x", "http://proxy:9/", "", true, "https://server/x",
       "proxy", "9", "server", "443", "https://server:443", "/x"},
      {"proxy: a URL without a scheme is http", "server/x", "proxy", "", false, "http://server/x",
       "proxy", "8000", "server", "80", "http://server:80", "/x"},
      {"IPv6 literal with a zone", "http://[fe80::1%25eth0]:81/x", "proxy", "", false,
       "http://[fe80::1]:81/x", "proxy", "8000", "[fe80::1%25eth0]", "81", "http://[fe80::1]:81",
       "/x"},
  };
  for (const TargetCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const http::THttpStart S =
        http::FirstTarget(C.Url, http::THttpProxy{C.Proxy, "8000"}, C.Previous);
    const http::THttpTarget& T = S.Target;
    EXPECT_EQ(T.Tls, C.Tls);
    EXPECT_EQ(T.RequestPath, C.RequestPath);
    EXPECT_EQ(T.ConnectHost, C.ConnectHost);
    EXPECT_EQ(T.ConnectPort, C.ConnectPort);
    // Keeps the spelling of the URL, including an IPv6 zone, which the request path and the origin
    // leave out.
    EXPECT_EQ(T.ServerHost, C.ServerHost);
    EXPECT_EQ(T.ServerPort, C.ServerPort);
    EXPECT_EQ(T.OriginHostPort, C.Origin);
    EXPECT_EQ(S.DocumentPath, C.Document);
    EXPECT_EQ(S.User, C.User);
    EXPECT_EQ(S.Pass, C.Pass);
    // Stays empty here, as a first target involves no redirection.
    EXPECT_TRUE(T.RelocationHostPort.empty());
  }
}

}  // namespace
