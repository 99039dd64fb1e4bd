// https to an IPv6 literal: the address in the URL's brackets is checked against the
// certificate's IP addresses and never sent as SNI, directly, through a CONNECT tunnel and
// over SOCKS 5 alike; a certificate for other names and addresses is refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "http/HttpRequestLines.h"
#include "net/TlsWSocket.h"
#include "support/PeerTempDir.h"
#include "support/ScriptedSocksServer.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

namespace {

using support::Bytes;
using support::SocksStep;
using support::TlsConnection;

enum class Route { Direct, Tunnel, Socks5 };

const char* RouteName(Route R) {
  switch (R) {
    case Route::Direct: return "direct";
    case Route::Tunnel: return "CONNECT tunnel";
    case Route::Socks5: return "SOCKS 5";
  }
  return "?";
}

class HttpsIpLiteralTest : public ::testing::Test {
 protected:
  struct Outcome {
    int Error = -1;
    std::string Reason;
    std::string Body;
    std::vector<support::TlsSessionRecord> Sessions;
    std::string MiddleFailure;  // what the proxy or SOCKS server saw go wrong
  };

  // Fetches UrlHost's document over Via from a server with a certificate made to Request.
  Outcome Fetch(Route Via, const std::string& UrlHost, const support::CertificateRequest& Request) {
    // Through a middle the server is reached on 127.0.0.1 by the relay, whatever the URL says.
    support::TlsServerOptions Options{pki.Issue("server" + std::to_string(++issued), Request)};
    Options.Ipv6 = Via == Route::Direct;
    support::TlsTestServer Server(Options, [](TlsConnection& C) {
      C.ReadUntil("\r\n\r\n");
      C.Write("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
      C.AwaitClose();
    });
    const std::string Port = Server.PortText();
    const std::string Authority = UrlHost + ":" + Port;
    std::unique_ptr<support::ScriptedSocksServer> Middle;
    THttpCli Client;
    std::string Body;
    Client.OnDocData = [&Body](THttpCli*, const void* Data, std::int32_t Len) {
      Body.append(static_cast<const char*>(Data), static_cast<std::size_t>(Len));
    };
    if (Via == Route::Tunnel) {
      std::string Connect;
      for (const std::string& L : http::ComposeConnectLines(Authority, Client.Agent(), "", ""))
        Connect += L + "\r\n";
      Middle = std::make_unique<support::ScriptedSocksServer>(
          std::vector<SocksStep>{SocksStep::Expect(Connect + "\r\n"),
                                 SocksStep::Reply("HTTP/1.0 200 Connection established\r\n\r\n"),
                                 SocksStep::Relay(Server.Port())});
      Client.SetProxy("127.0.0.1");
      Client.SetProxyPort(Middle->PortText());
    } else if (Via == Route::Socks5) {
      const int P = Server.Port();
      // The destination goes as an IPv6 address (type 4): ::1.
      const std::string Request5 =
          Bytes({5, 1, 0, 4}) + std::string(15, '\0') + Bytes({1}) + Bytes({P >> 8, P & 0xFF});
      Middle = std::make_unique<support::ScriptedSocksServer>(std::vector<SocksStep>{
          SocksStep::Expect(Bytes({5, 1, 0})), SocksStep::Reply(Bytes({5, 0})),
          SocksStep::Expect(Request5), SocksStep::Reply(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80})),
          SocksStep::Relay(Server.Port())});
      Client.SetSocksServer("127.0.0.1");
      Client.SetSocksPort(Middle->PortText());
      Client.SetSocksLevel("5");
    }
    Client.SetTlsCaFile(pki.CaFile());
    Client.SetIdleTimeout(20);
    Client.SetURL("https://" + Authority + "/doc");
    Outcome Out;
    Client.OnRequestDone = [&Out](THttpCli*, THttpRequest, std::uint16_t Error) {
      Out.Error = Error;
    };
    try {
      Client.Get();
    } catch (const EHttpException&) {
      // A failure: OnRequestDone has its number.
    }
    Out.Reason = Client.ReasonPhrase();
    Out.Body = Body;
    Out.Sessions = Server.Sessions();
    if (Middle) Out.MiddleFailure = Middle->Failure();
    return Out;
  }

  PeerTempDir dir{"brindle-https-ip"};
  support::TestPki pki{dir.Path().string()};
  int issued = 0;
};

TEST_F(HttpsIpLiteralTest, AnIpv6LiteralIsCheckedAsAnAddressAndNeverSentAsSni) {
  const support::CertificateRequest ForLoopback6{"::1", {"IP:::1"}};
  for (const Route Via : {Route::Direct, Route::Tunnel, Route::Socks5}) {
    SCOPED_TRACE(RouteName(Via));
    const Outcome Out = Fetch(Via, "[::1]", ForLoopback6);
    EXPECT_EQ(Out.Error, 0) << Out.Reason;
    EXPECT_EQ(Out.Body, "hello");
    EXPECT_EQ(Out.MiddleFailure, "");
    ASSERT_EQ(Out.Sessions.size(), 1u);
    EXPECT_TRUE(Out.Sessions[0].HandshakeOk);
    EXPECT_EQ(Out.Sessions[0].ServerName, "");
  }
}

TEST_F(HttpsIpLiteralTest, ACertificateForOtherAddressesIsRefused) {
  // Neither the name "localhost" nor the other family's loopback stands for ::1.
  const support::CertificateRequest ForOthers{"localhost", {"DNS:localhost", "IP:127.0.0.1"}};
  for (const Route Via : {Route::Direct, Route::Tunnel, Route::Socks5}) {
    SCOPED_TRACE(RouteName(Via));
    const Outcome Out = Fetch(Via, "[::1]", ForOthers);
    EXPECT_EQ(Out.Error, TlsErrorCertificate);
    EXPECT_EQ(Out.Reason,
              "TLS: host name mismatch: certificate is for localhost, 127.0.0.1 (Error #" +
                  std::to_string(TlsErrorCertificate) + ")");
    EXPECT_EQ(Out.Body, "");
  }
}

}  // namespace
