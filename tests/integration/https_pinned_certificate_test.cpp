// A certificate trusted by its SHA-256 fingerprint: a refused certificate is described to the
// caller (subject, issuer, expiry, fingerprint); the pinned one is accepted for the connection
// though nothing vouches for it, and every other certificate is verified as before.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "http/HttpProt.h"
#include "net/TlsWSocket.h"
#include "support/PeerTempDir.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

namespace {

using support::FingerprintOf;

using support::TlsConnection;

// Turns the colon-separated form into bare lower-case digits, so "AB:0C" becomes "ab0c". The cast
// to unsigned char is needed because std::tolower is undefined for negative values other than EOF.
std::string LowerWithoutColons(const std::string& Fingerprint) {
  std::string text;
  for (const char c : Fingerprint)
    if (c != ':') text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class HttpsPinnedCertificateTest : public ::testing::Test {
 protected:
  // Holds copies of what the client reported, so a test can examine them after Fetch has destroyed
  // its client and server. An Error still at -1 means OnRequestDone did not run, which keeps that
  // case apart from success, 0.
  struct Outcome {
    int Error = -1;
    std::string Reason;
    std::string Body;
    TTlsInfo Info;     // of the handshake that succeeded
    TTlsInfo Refused;  // the certificate, after any handshake
  };

  // Makes one request with a fresh server and client, so neither a pin nor a connection carries
  // over from an earlier call. Failures come back in the Outcome instead of being thrown, which
  // lets accepted and refused certificates share this path.
  Outcome Fetch(const support::TestCertificate& Certificate, const std::string& Pin,
                const std::string& CaFile = "") {
    support::TlsTestServer Server({Certificate}, [](TlsConnection& C) {
      C.ReadUntil("\r\n\r\n");
      C.Write("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
      C.AwaitClose();
    });
    THttpCli Client;
    Outcome Out;
    // Appends because the body may arrive in several pieces; after a refusal it must still be
    // empty.
    Client.OnDocData = [&Out](THttpCli*, const void* Data, std::int32_t Len) {
      Out.Body.append(static_cast<const char*>(Data), static_cast<std::size_t>(Len));
    };
    Client.OnRequestDone = [&Out](THttpCli*, THttpRequest, std::uint16_t Error) {
      Out.Error = Error;
    };
    // Info keeps its default values unless this event fires, so the tests read it for accepted
    // connections and use Refused for the others.
    Client.OnTlsDone = [&Out](THttpCli* Sender) { Out.Info = Sender->TlsInfo(); };
    Client.SetTlsCaFile(CaFile);
    Client.SetTlsPinnedSha256(Pin);
    Client.SetIdleTimeout(20);
    Client.SetURL("https://127.0.0.1:" + Server.PortText() + "/doc");
    try {
      Client.Get();
    } catch (const EHttpException&) {
      // OnRequestDone has the number.
    }
    Out.Reason = Client.ReasonPhrase();
    Out.Refused = Client.TlsPeerCertificate();
    return Out;
  }

  // The order of these members matters: the directory must exist before the PKI writes to it, the
  // PKI before it issues certificates, and SelfSigned before its fingerprint is taken.
  PeerTempDir dir{"brindle-https-pin"};
  support::TestPki pki{dir.Path().string()};
  const support::TestCertificate SelfSigned =
      pki.Issue("self", {.CommonName = "self.test", .SelfSigned = true});
  // Bears the same common name as SelfSigned, so a client that matched the pin by name would
  // wrongly accept it.
  const support::TestCertificate OtherSelfSigned =
      pki.Issue("other", {.CommonName = "self.test", .SelfSigned = true});
  const std::string SelfSignedSha256 = FingerprintOf(SelfSigned.ChainFile);
};

TEST_F(HttpsPinnedCertificateTest, ARefusedCertificateIsDescribedToTheCaller) {
  const Outcome Out = Fetch(SelfSigned, "");
  EXPECT_EQ(Out.Error, TlsErrorCertificate) << Out.Reason;
  EXPECT_EQ(Out.Body, "");
  // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons between them make 95 characters.
  ASSERT_EQ(SelfSignedSha256.size(), 95u);
  EXPECT_EQ(Out.Refused.Sha256, SelfSignedSha256);
  EXPECT_EQ(Out.Refused.Subject, "O = Brindlewick Tests, CN = self.test");
  EXPECT_EQ(Out.Refused.Issuer, "O = Brindlewick Tests, CN = self.test");
  EXPECT_FALSE(Out.Refused.NotAfter.empty());
  EXPECT_FALSE(Out.Refused.Verified);
}

// Each row serves one certificate against one pin, with no CA file named. The short pin drops the
// first three characters, two digits and a colon, leaving 31 well-formed bytes that must not pass
// as a partial match.
TEST_F(HttpsPinnedCertificateTest, OnlyThePinnedCertificateGetsIn) {
  const struct {
    const char* name;
    const support::TestCertificate* served;
    std::string pin;
    bool accepted;
    bool pinned;
  } cases[] = {
      {"its fingerprint", &SelfSigned, SelfSignedSha256, true, true},
      {"in lower case without colons", &SelfSigned, LowerWithoutColons(SelfSignedSha256), true,
       true},
      {"another certificate at the same place", &OtherSelfSigned, SelfSignedSha256, false, false},
      {"a pin that is no fingerprint", &SelfSigned, "not-a-fingerprint", false, false},
      {"a pin one byte short", &SelfSigned, SelfSignedSha256.substr(3), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome Out = Fetch(*c.served, c.pin);
    if (c.accepted) {
      EXPECT_EQ(Out.Error, 0) << Out.Reason;
      EXPECT_EQ(Out.Body, "hello");
      EXPECT_TRUE(Out.Info.Pinned);
      // Nothing vouched for it: it is trusted, not verified.
      EXPECT_FALSE(Out.Info.Verified);
      EXPECT_EQ(Out.Info.Sha256, SelfSignedSha256);
    } else {
      EXPECT_EQ(Out.Error, TlsErrorCertificate) << Out.Reason;
      EXPECT_EQ(Out.Body, "");
      // Compares with the certificate served in this row, not the pinned one, since the two differ
      // when OtherSelfSigned is served.
      EXPECT_EQ(Out.Refused.Sha256, FingerprintOf(c.served->ChainFile));
    }
  }
}

TEST_F(HttpsPinnedCertificateTest, ThePinStandsInForTheNameCheckOfThatCertificateOnly) {
  // Issued by the trusted CA, for another name than the one asked for.
  const support::TestCertificate ForOtherName =
      pki.Issue("elsewhere", {.CommonName = "elsewhere.test", .AltNames = {"DNS:elsewhere.test"}});
  // Without a pin the trusted issuer is not enough, because the URL asks for 127.0.0.1. The next
  // fetch changes just the pin, so its success is due to that alone.
  Outcome Out = Fetch(ForOtherName, "", pki.CaFile());
  EXPECT_EQ(Out.Error, TlsErrorCertificate) << Out.Reason;
  Out = Fetch(ForOtherName, FingerprintOf(ForOtherName.ChainFile), pki.CaFile());
  EXPECT_EQ(Out.Error, 0) << Out.Reason;
  EXPECT_TRUE(Out.Info.Pinned);
  // A pin for another certificate changes nothing for one that verifies.
  const support::TestCertificate Valid = pki.Issue("valid");
  Out = Fetch(Valid, SelfSignedSha256, pki.CaFile());
  EXPECT_EQ(Out.Error, 0) << Out.Reason;
  EXPECT_TRUE(Out.Info.Verified);
  EXPECT_FALSE(Out.Info.Pinned);
}

}  // namespace
