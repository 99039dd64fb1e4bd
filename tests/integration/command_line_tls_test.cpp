// The command line's https against servers that misbehave during the handshake: one that
// closes, one that never answers (Ctrl-C ends the wait), and a proxy that refuses CONNECT.

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "integration/CliFixture.h"
#include "support/Loopback.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

namespace {

using clitest::CommandLineTest;

bool Has(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

TEST_F(CommandLineTest, AServerClosingDuringTheHandshakeIsATlsFailure) {
  support::LoopbackListener listener;
  // The client runs beside the test, so the test can play the server by hand: Wait() must come
  // after the peer's part, or both sides would wait for each other.
  CliProcess cli({"get", "https://127.0.0.1:" + listener.PortText() + "/f", LocalFile}, Env, Unset);
  support::LoopbackPeer peer = listener.Accept();
  ASSERT_TRUE(peer.Valid());
  // Five bytes are the length of a TLS record header, so the client is known to be inside the
  // handshake before the next step.
  EXPECT_EQ(peer.Read(5).size(), 5u);  // the start of the ClientHello, nothing in clear
  peer.Close();
  const CliOutcome out = cli.Wait();
  EXPECT_EQ(out.Status, 5) << out.Err;
  // Closed with the hello unread, the system resets the connection rather than ending it.
  EXPECT_TRUE(Has(out.Err, "during the TLS handshake")) << out.Err;
  // The log shows requests as "cmd>" lines; none here means the GET was not issued ahead of the
  // encryption.
  EXPECT_FALSE(Has(out.Err, "cmd> GET")) << out.Err;
  EXPECT_FALSE(std::filesystem::exists(LocalFile));
}

TEST_F(CommandLineTest, CtrlCDuringTheHandshakeAbortsIt) {
  support::LoopbackListener listener;
  CliProcess cli({"get", "https://127.0.0.1:" + listener.PortText() + "/f", LocalFile}, Env, Unset);
  support::LoopbackPeer peer = listener.Accept();
  ASSERT_TRUE(peer.Valid());
  EXPECT_EQ(peer.Read(5).size(), 5u);
  // Interrupting only after bytes of the hello have arrived keeps the signal from landing before
  // the connection exists.
  cli.Interrupt();
  const CliOutcome out = cli.Wait();
  // The shell's convention for death by a signal: with SIGINT as 2, the status is 130.
  EXPECT_EQ(out.Status, 128 + SIGINT) << out.Err;
  // The test still holds its end open here, so the close seen is the client's own.
  EXPECT_TRUE(peer.WaitForClose());
}

TEST_F(CommandLineTest, AProxyRefusingTheTunnelEndsWithItsStatus) {
  Server.Add(support::ScriptedReply::Canned(
      "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/plain\r\n\r\nno route\n"));
  // Names under .test are reserved and do not resolve publicly, so the client has to leave the
  // name to the proxy.
  const CliOutcome out =
      Run({"get", "https://origin.test:8443/f", LocalFile, "-x", "127.0.0.1:" + Server.PortText()});
  EXPECT_EQ(out.Status, 8) << out.Err;
  EXPECT_TRUE(Has(out.Err, "cmd> CONNECT origin.test:8443 HTTP/1.0\n")) << out.Err;
  EXPECT_TRUE(Has(out.Err, "StatusCode   = 502\nReasonPhrase = Bad Gateway\n")) << out.Err;
  // Exactly one request means no GET followed the refused CONNECT; the assertion also guards the
  // index below.
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].RequestLine(), "CONNECT origin.test:8443 HTTP/1.0");
}

TEST_F(CommandLineTest, ARelocationFromHttpsToHttpNamesThePortItGoesTo) {
  support::TestPki pki{Dir.Path().string()};
  Server.Add(support::ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nplain"));
  // Declared before the TLS server, whose handler captures it by reference, so it outlives that
  // server.
  const std::string target = Server.Url("/x");
  support::TlsTestServer secure({pki.Issue("server")}, [&](support::TlsConnection& c) {
    c.ReadUntil("\r\n\r\n");
    c.Write("HTTP/1.0 302 Found\r\nLocation: " + target + "\r\n\r\n");
    c.Read(1);  // until the client goes
  });
  const CliOutcome out = Run({"get", "https://127.0.0.1:" + secure.PortText() + "/doc", LocalFile,
                              "--cacert", pki.CaFile()});
  EXPECT_EQ(out.Status, 0) << out.Err;
  EXPECT_TRUE(Has(
      out.Err, "Relocation from https to http: '" + target + "' is fetched without encryption\n"))
      << out.Err;
  // The body comes from the plain server, which proves the relocation was followed and not just
  // reported.
  EXPECT_EQ(PeerReadFile(LocalFile), "plain");
}

TEST_F(CommandLineTest, TheTimingOfAnHttpsTransferHasItsHandshake) {
  support::TestPki pki{Dir.Path().string()};
  support::TlsTestServer secure({pki.Issue("server")}, [&](support::TlsConnection& c) {
    c.ReadUntil("\r\n\r\n");
    c.Write("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc");
    // Holding the connection open makes Content-Length, here 3, end the body instead of a close.
    c.Read(1);
  });
  const CliOutcome out = Run({"get", "https://127.0.0.1:" + secure.PortText() + "/doc", LocalFile,
                              "--cacert", pki.CaFile(), "-w", "%{json}"});
  ASSERT_EQ(out.Status, 0) << out.Err;
  // Parsing starts at the first brace, skipping any output before it; without a brace, substr
  // throws and the test fails.
  const nlohmann::json json = nlohmann::json::parse(out.Out.substr(out.Out.find('{')));
  // The TCP connection comes before the handshake, and the handshake before the answer.
  const double connect = json["time_connect"], tls = json["time_appconnect"],
               first = json["time_starttransfer"];
  EXPECT_GT(connect, 0.0);
  EXPECT_LT(connect, tls);
  // Equality is allowed here, unlike above, since the answer may follow the handshake within the
  // clock's resolution.
  EXPECT_LE(tls, first);
  EXPECT_TRUE(Has(out.Timing, ", TLS ")) << out.Timing;
}

}  // namespace
