// https from the command line against nginx speaking TLS with certificates of a CA made for
// the test: large transfers byte for byte, each kind of refused certificate and its exit
// status, --cacert and --insecure, relocations between http and https with credentials,
// CONNECT through squid and tinyproxy (with proxy authentication and a 407), TLS through
// dante's SOCKS 5, and openssl s_server, which ends its answer with close_notify and waits,
// also reached at an IPv6 literal directly, through squid and through dante.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "integration/CliRunner.h"
#include "support/OpenSslServerPeer.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"
#include "support/TestPki.h"

namespace {

// Runs the program as a child process against local TLS servers and judges it by exit status,
// printed log and the file it wrote. The fixture owns a scratch directory, a test CA inside it and
// one target path; TlsWeb issues a certificate and starts a server with it, and Get runs one
// download into the target. The CA is not trusted by default, so a test that expects success
// passes --cacert or -k. Get deletes the target before it runs, so whatever a test finds there
// comes from its latest Get.
bool Has(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the child
// process can read the whole file afterwards.
void PeerWriteFile(const std::filesystem::path& Path, const std::string& Content) {
  std::ofstream(Path, std::ios::binary) << Content;
}

// The fixed seed gives the same bytes on each run, and a shorter result is a prefix of a longer
// one.
std::string RandomBytes(std::size_t Size) {
  std::mt19937_64 Random(20261215);
  std::string S(Size, '\0');
  for (std::size_t I = 0; I < S.size(); I += sizeof(std::uint64_t)) {
    const std::uint64_t V = Random();
    // The last step copies only what is left when Size is not a multiple of 8: for 10 bytes the
    // second step copies 2.
    std::memcpy(&S[I], &V, std::min(sizeof V, S.size() - I));
  }
  return S;
}

class HttpsPeersTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so the bodies need not check for
  // nginx or the program again.
  void SetUp() override {
    if (const std::string missing = NginxPeer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
    if (!std::filesystem::exists(BrindlewickProgram()))
      GTEST_SKIP() << "the program is not built (" << BrindlewickProgram() << ")";
  }

  // An nginx with TLS and a certificate made to Request.
  std::unique_ptr<NginxPeer> TlsWeb(const support::CertificateRequest& Request = {},
                                    const std::string& Protocols = {}) {
    // The counter gives each certificate of a test its own name, server1, server2 and so on, so
    // several can be issued by one CA.
    const support::TestCertificate cert = pki.Issue("server" + std::to_string(++issued), Request);
    return std::make_unique<NginxPeer>(
        PeerOptions{.tlsChain = cert.ChainFile, .tlsKey = cert.KeyFile, .tlsProtocols = Protocols});
  }

  CliOutcome Get(const std::string& Url, std::vector<std::string> Options = {},
                 std::vector<std::string> Env = {}) {
    // Lets a caller read a missing target as "this run wrote nothing".
    std::filesystem::remove(target);
    std::vector<std::string> args{"get", Url, target};
    args.insert(args.end(), Options.begin(), Options.end());
    Env.push_back("HOME=" + scratch.Path().string());
    return RunCli(args, Env, {"DISPLAY", "WAYLAND_DISPLAY"});
  }

  std::vector<std::string> Trust() const { return {"--cacert", pki.CaFile()}; }

  // Order matters here: pki and target are initialised from the path of scratch, so scratch must
  // be declared before them. It is also destroyed after them.
  PeerTempDir scratch{"brindle-https"};
  support::TestPki pki{scratch.Path().string()};
  std::string target = (scratch.Path() / "got.bin").string();
  int issued = 0;
};

TEST_F(HttpsPeersTest, LargeGetAndPutByteForByteWithATrustedCertificate) {
  auto web = TlsWeb();
  const std::string content = RandomBytes(24u << 20);
  web->AddFile("large.bin", content);
  const CliOutcome got = Get(web->Url("/large.bin"), Trust());
  ASSERT_EQ(got.Status, 0) << got.Err << web->Log();
  EXPECT_TRUE(PeerReadFile(target) == content);
  EXPECT_TRUE(Has(got.Err, "TLS: TLSv1.3, ")) << got.Err;
  // The expected text stops after the first two digits of the year, so it does not depend on the
  // day the test runs.
  EXPECT_TRUE(Has(got.Err,
                  "certificate 'O = Brindlewick Tests, CN = localhost' issued by "
                  "'O = Brindlewick Tests, CN = Brindlewick Test CA', expires 20"))
      << got.Err;
  // Not port 443: the port goes with the host.
  EXPECT_TRUE(Has(got.Err, "cmd> Host: 127.0.0.1:" + std::to_string(web->Port()) + "\n"))
      << got.Err;
  EXPECT_FALSE(Has(got.Err, "not verified")) << got.Err;

  const std::string upload = (scratch.Path() / "up.bin").string();
  PeerWriteFile(upload, content);
  // Calls RunCli directly because Get builds a download command with the shared target.
  const CliOutcome put =
      RunCli({"put", web->Url("/upload/up.bin"), upload, "--cacert", pki.CaFile()},
             {"HOME=" + scratch.Path().string()}, {"DISPLAY"});
  ASSERT_EQ(put.Status, 0) << put.Err << web->Log();
  EXPECT_TRUE(PeerReadFile(web->UploadDir() / "up.bin") == content);
}

TEST_F(HttpsPeersTest, RefusedCertificatesAndProtocolsEndWithStatus5AndTheReason) {
  // Only the first row leaves out --cacert. The others trust the CA, so their failure must come
  // from the name, the dates or the protocol and not from an unknown issuer. The last reason ends
  // at the colon, which leaves the wording that follows it open.
  const struct {
    const char* name;
    support::CertificateRequest request;
    std::string protocols;
    std::vector<std::string> options;
    std::string reason;
  } cases[] = {
      {"untrusted authority",
       {},
       "",
       {},
       "certificate verify failed: self-signed certificate in certificate chain"},
      {"wrong host name",
       {"www.example.test", {"DNS:www.example.test"}, -1, 30, false},
       "",
       Trust(),
       "host name mismatch: certificate is for www.example.test"},
      {"expired",
       {"localhost", {"DNS:localhost", "IP:127.0.0.1"}, -60, -2, false},
       "",
       Trust(),
       "certificate verify failed: certificate has expired"},
      {"only TLS 1.0", {}, "TLSv1", Trust(), "TLS: TLS handshake failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row starts with its own access log, so the check at the end of the
    // loop concerns this row alone.
    auto web = TlsWeb(c.request, c.protocols);
    web->AddFile("file.txt", "secret document\n");
    const CliOutcome out = Get(web->Url("/file.txt"), c.options);
    EXPECT_EQ(out.Status, 5) << out.Err;
    EXPECT_TRUE(Has(out.Err, c.reason)) << out.Err;
    EXPECT_TRUE(Has(out.Err, "GET Failed !")) << out.Err;
    EXPECT_TRUE(Has(out.Err, "TLS handshake with the server '127.0.0.1:" +
                                 std::to_string(web->Port()) + "' failed"))
        << out.Err;
    EXPECT_FALSE(std::filesystem::exists(target));
    // Nothing of the request reached the server.
    EXPECT_FALSE(Has(web->AccessLog(), "file.txt")) << web->AccessLog();
  }
}

TEST_F(HttpsPeersTest, AnUntrustedAuthorityIsAcceptedWithCacertOrInsecure) {
  auto web = TlsWeb();
  web->AddFile("file.txt", "hello over tls\n");
  // Shows first that the certificate is refused without options; otherwise the two successes below
  // would prove nothing about them.
  EXPECT_EQ(Get(web->Url("/file.txt")).Status, 5);
  const CliOutcome trusted = Get(web->Url("/file.txt"), Trust());
  EXPECT_EQ(trusted.Status, 0) << trusted.Err;
  const CliOutcome insecure = Get(web->Url("/file.txt"), {"-k"});
  EXPECT_EQ(insecure.Status, 0) << insecure.Err;
  // This is the file of the -k run, since Get removed the one from the --cacert run.
  EXPECT_EQ(PeerReadFile(target), "hello over tls\n");
  EXPECT_TRUE(Has(insecure.Err, "TLS certificate verification is off (insecure)")) << insecure.Err;
  EXPECT_TRUE(Has(insecure.Err, "TLS: the certificate was not verified")) << insecure.Err;
}

TEST_F(HttpsPeersTest, RelocationsBetweenHttpAndHttpsKeepCredentialsWithTheirScheme) {
  PeerOptions tlsOptions;
  const support::TestCertificate cert = pki.Issue("both");
  tlsOptions.tlsChain = cert.ChainFile;
  tlsOptions.tlsKey = cert.KeyFile;
  NginxPeer secure(tlsOptions);
  // Both servers accept the same login. If it were sent on after a relocation, the private file
  // would be served and the run would end with 0, so status 6 below shows that it was held back.
  NginxPeer plain({.credentials = secure.Credentials()});
  secure.AddFile("doc.txt", "secure doc\n");
  plain.AddFile("doc.txt", "plain doc\n");
  PeerWriteFile(secure.PrivateDir() / "doc.txt", "secure private\n");
  PeerWriteFile(plain.PrivateDir() / "doc.txt", "plain private\n");
  const std::vector<std::string> env{"PW=" + secure.Credentials().password};
  // Takes the options by value and returns the extended copy. With a login it adds the user name
  // and the name of the variable PW; the password itself travels only in env, which the caller
  // must pass to Get as well.
  auto with = [&](std::vector<std::string> o, bool login) {
    o.insert(o.end(), {"--cacert", pki.CaFile()});
    if (login) o.insert(o.end(), {"-u", secure.Credentials().user, "--password-env", "PW"});
    return o;
  };

  // The redirect target is given in the query, so one server can send the client to the other,
  // whose port is known only at run time.
  CliOutcome out = Get(plain.Url("/goto?u=" + secure.Url("/doc.txt")), with({}, false));
  EXPECT_EQ(out.Status, 0) << out.Err;
  EXPECT_EQ(PeerReadFile(target), "secure doc\n");
  EXPECT_TRUE(Has(out.Err, "TLS: TLSv1.")) << out.Err;

  out = Get(secure.Url("/goto?u=" + plain.Url("/doc.txt")), with({}, false));
  EXPECT_EQ(out.Status, 0) << out.Err;
  EXPECT_EQ(PeerReadFile(target), "plain doc\n");
  // The step down from https is followed, but it must be announced in the log.
  EXPECT_TRUE(Has(out.Err, "Relocation from https to http: '")) << out.Err;

  // Credentials given for one scheme, host and port are not sent after a relocation to another.
  out = Get(plain.Url("/goto?u=" + secure.Url("/private/doc.txt")), with({}, true), env);
  EXPECT_EQ(out.Status, 6) << out.Err;
  out = Get(secure.Url("/goto?u=" + plain.Url("/private/doc.txt")), with({}, true), env);
  EXPECT_EQ(out.Status, 6) << out.Err;
  // ... and are sent where they were given.
  out = Get(secure.Url("/redirect/private/doc.txt"), with({}, true), env);
  // The counterpart to the two refusals: this redirect stays on the same scheme, host and port, so
  // the login still applies. It also shows that the login is a valid one.
  EXPECT_EQ(out.Status, 0) << out.Err;
  EXPECT_EQ(PeerReadFile(target), "secure private\n");
}

TEST_F(HttpsPeersTest, ConnectTunnelThroughSquidAndTinyproxy) {
  auto web = TlsWeb();
  web->AddFile("file.txt", "through the tunnel\n");
  const std::string authority = "127.0.0.1:" + std::to_string(web->Port());
  for (bool tiny : {false, true}) {
    SCOPED_TRACE(tiny ? "tinyproxy" : "squid");
    const std::string missing = tiny ? TinyproxyPeer::Missing() : SquidPeer::Missing();
    // GTEST_SKIP would leave the whole test, so a missing proxy is only reported and the loop goes
    // on to the other one.
    if (!missing.empty()) {
      std::cout << "skipped: " << missing << "\n";
      continue;
    }
    // Held through the base class so that the code below serves both proxies. The login is read
    // from the concrete object before its ownership moves here.
    std::unique_ptr<PeerServer> proxy;
    PeerCredentials login;
    if (tiny) {
      auto p = std::make_unique<TinyproxyPeer>(PeerOptions{.auth = true});
      login = p->Credentials();
      proxy = std::move(p);
    } else {
      auto p = std::make_unique<SquidPeer>(PeerOptions{.auth = true});
      login = p->Credentials();
      proxy = std::move(p);
    }
    const std::string at = "127.0.0.1:" + std::to_string(proxy->Port());
    CliOutcome out = Get(web->Url("/file.txt"),
                         {"-x", at, "--proxy-user", login.user, "--proxy-password-env", "PPW",
                          "--cacert", pki.CaFile()},
                         {"PPW=" + login.password});
    EXPECT_EQ(out.Status, 0) << out.Err << proxy->Log();
    EXPECT_EQ(PeerReadFile(target), "through the tunnel\n");
    EXPECT_TRUE(Has(out.Err, "cmd> CONNECT " + authority + " HTTP/1.0\n")) << out.Err;
    EXPECT_TRUE(Has(out.Err, "cmd> Proxy-Authorization: Basic ********\n")) << out.Err;
    // Inside the tunnel: origin form, and no proxy credentials for the server.
    EXPECT_TRUE(Has(out.Err, "cmd> GET /file.txt HTTP/1.0\n")) << out.Err;
    // First and last occurrence are the same, so the header was printed once. The check above has
    // already shown that it is there, which rules out both searches finding nothing.
    EXPECT_EQ(out.Err.find("Proxy-Authorization"), out.Err.rfind("Proxy-Authorization"));
    EXPECT_FALSE(Has(out.Err, login.password));

    // The same request without a login: the proxy refuses the CONNECT, so the 407 ends the run
    // before there is a tunnel to the server.
    out = Get(web->Url("/file.txt"), {"-x", at, "--cacert", pki.CaFile()});
    EXPECT_EQ(out.Status, 6) << out.Err;
    EXPECT_TRUE(Has(out.Err, "StatusCode   = 407")) << out.Err;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

TEST_F(HttpsPeersTest, TlsThroughDanteSocks5) {
  // Skips just this test, since dante is needed here and not by the whole fixture.
  if (const std::string missing = DantePeer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  auto web = TlsWeb();
  web->AddFile("file.txt", "through socks\n");
  DantePeer dante;
  const CliOutcome out =
      Get(web->Url("/file.txt"),
          {"--socks", "127.0.0.1:" + std::to_string(dante.Port()), "--cacert", pki.CaFile()});
  EXPECT_EQ(out.Status, 0) << out.Err << dante.Log();
  EXPECT_EQ(PeerReadFile(target), "through socks\n");
  EXPECT_TRUE(Has(out.Err, "TLS: TLSv1.3")) << out.Err;
}

TEST_F(HttpsPeersTest, OpensslSServerEndsItsAnswerWithCloseNotifyAndWaits) {
  if (const std::string missing = OpenSslServerPeer::Missing(); !missing.empty())
    GTEST_SKIP() << missing;
  const support::TestCertificate cert = pki.Issue("s_server");
  OpenSslServerPeer tls(cert.ChainFile, cert.KeyFile);
  const std::string content = RandomBytes(3u << 20);
  tls.AddFile("large.bin", content);
  // A client that missed the close_notify would wait for the idle timeout.
  const CliOutcome out =
      Get(tls.Url("/large.bin"), {"--cacert", pki.CaFile(), "--idle-timeout", "60"});
  ASSERT_EQ(out.Status, 0) << out.Err << tls.Log();
  // With no length announced, a body cut short could pass for a complete one, so the full content
  // is compared.
  EXPECT_TRUE(PeerReadFile(target) == content);
  EXPECT_TRUE(Has(out.Err, "hdr>HTTP/1.0 200 ok\n")) << out.Err;
  // Confirms the premise of the test: without a Content-Length the client can learn the end of the
  // body only from the end of the connection.
  EXPECT_FALSE(Has(out.Err, "Content-Length")) << out.Err;
}

TEST_F(HttpsPeersTest, AnIpv6LiteralIsVerifiedAsAnAddressDirectlyThroughSquidAndThroughDante) {
  if (const std::string missing = OpenSslServerPeer::Missing(); !missing.empty())
    GTEST_SKIP() << missing;
  // The certificate lists an IP entry and no DNS entry, so the check succeeds only if the literal
  // is compared as an address.
  const support::TestCertificate cert = pki.Issue("s_server6", {"::1", {"IP:::1"}});
  OpenSslServerPeer tls(cert.ChainFile, cert.KeyFile, true);
  tls.AddFile("doc.txt", "over IPv6\n");
  // Both proxies are optional. A missing one leaves its pointer null and its route out of the
  // list, while the direct route is tested in any case.
  std::unique_ptr<SquidPeer> squid;
  if (SquidPeer::Missing().empty()) squid = std::make_unique<SquidPeer>(PeerOptions{.ipv6 = true});
  std::unique_ptr<DantePeer> dante;
  if (DantePeer::Missing().empty()) dante = std::make_unique<DantePeer>(PeerOptions{.ipv6 = true});
  struct Route {
    const char* name;
    std::vector<std::string> options;
  };
  std::vector<Route> routes{{"direct", {}}};
  // The brackets keep the colons of the address apart from the one before the port.
  if (squid) routes.push_back({"squid", {"-x", "[::1]:" + std::to_string(squid->Port())}});
  if (dante) routes.push_back({"dante", {"--socks", "[::1]:" + std::to_string(dante->Port())}});
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    std::vector<std::string> options = route.options;
    // The shared options are added to a copy, so the route itself stays unchanged.
    options.insert(options.end(), {"--cacert", pki.CaFile(), "--idle-timeout", "60"});
    const CliOutcome out = Get(tls.Url("/doc.txt"), options);
    EXPECT_EQ(out.Status, 0) << out.Err << tls.Log();
    EXPECT_EQ(PeerReadFile(target), "over IPv6\n");
    EXPECT_TRUE(Has(out.Err, "TLS: TLSv1.3")) << out.Err;
  }
  // Each ClientHello was seen, none with a server name.
  EXPECT_EQ(tls.ClientHellosSeen(), static_cast<int>(routes.size())) << tls.Log();
  // The server name extension carries host names only, not address literals, so none may be sent
  // for ::1.
  EXPECT_EQ(tls.ServerNamesSeen(), 0) << tls.Log();
}

}  // namespace
