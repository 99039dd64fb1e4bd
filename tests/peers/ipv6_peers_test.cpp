// The HTTP client over IPv6 against real servers listening on ::1: nginx reached by a
// bracketed literal (GET and PUT compared byte for byte) and by a name that resolves to ::1
// only, squid as an HTTP proxy given as "[::1]:port", and dante as a SOCKS 5 server that is
// handed an IPv6 destination.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "http/HttpProt.h"
#include "platform/FileStream.h"
#include "support/HttpEvents.h"
#include "support/PeerNet.h"
#include "support/Peers.h"
#include "support/ScriptedSocketLibrary.h"

namespace {

// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in SetUp
// or a test body, before the peer is constructed. The string lives only inside the if, which lets
// one body use the macro more than once.
#define SKIP_IF_MISSING(Peer)                                          \
  if (const std::string missing = Peer::Missing(); !missing.empty()) { \
    GTEST_SKIP() << missing;                                           \
  }

// Enough for many reads, upload chunks and full socket buffers.
constexpr std::size_t kSize = 4u << 20;

// Built on the first call and shared by the tests after that. The fixed seed gives the same bytes
// in each run, so a mismatch can be reproduced.
const std::string& Content() {
  static const std::string Bytes = [] {
    std::mt19937_64 Random(6);
    std::string S(kSize, '\0');
    for (std::size_t I = 0; I < S.size(); I += sizeof(std::uint64_t)) {
      const std::uint64_t V = Random();
      // The min keeps the last copy inside the string when the size is not a multiple of 8. At 4
      // MiB each copy is a full 8 bytes.
      std::memcpy(&S[I], &V, std::min(sizeof V, S.size() - I));
    }
    return S;
  }();
  return Bytes;
}

::testing::AssertionResult FileHolds(const std::filesystem::path& Path,
                                     const std::string& Expected) {
  // Compared by hand because EXPECT_EQ on two strings would print megabytes. Equal sizes in the
  // message mean that the bytes differ.
  const std::string Got = PeerReadFile(Path);
  if (Got == Expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << Path << " holds " << Got.size() << " bytes instead of " << Expected.size();
}

// Holds one nginx on IPv6 and one client per test. Web is optional so that a skipped test starts
// no server; the test bodies may dereference it because they do not run after a skip in SetUp.
class IPv6PeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_MISSING(NginxPeer);
    PeerOptions Options;
    Options.ipv6 = true;
    Web.emplace(Options);
    Web->AddFile("big.bin", Content());
    support::RecordHttpEvents(Client, Log);
    // Has to follow RecordHttpEvents: whatever that call installed, no data handler remains, and
    // the body blocks of a 4 MiB download go unrecorded.
    Client.OnDocData = nullptr;
  }

  // Text for failure messages. Googletest evaluates the streamed part only when a check fails, so
  // passing tests do not read the logs here.
  std::string Logs(const PeerServer* Other = nullptr) const {
    return "\n" + Web->AccessLog() + Web->Log() + (Other != nullptr ? Other->Log() : "");
  }

  // GETs Url into a file and expects the large content in it.
  void ExpectGet(const std::string& Url, const PeerServer* Other = nullptr) {
    // The file is written in the inner block and compared after it, once the stream object is
    // gone.
    const std::filesystem::path Path = Scratch.Path() / "download.bin";
    {
      platform::TFileStream Out(Path.string(), platform::TFileMode::Create);
      Client.SetResponseStream(&Out);
      Client.SetURL(Url);
      try {
        Client.Get();
      } catch (const EHttpException& E) {
        // Recorded rather than rethrown, so the stream is still detached below and the status and
        // file checks still run.
        ADD_FAILURE() << Url << ": " << E.what() << Logs(Other);
      }
      // Client outlives Out, so it must not keep a pointer to it.
      Client.SetResponseStream(nullptr);
    }
    EXPECT_EQ(Client.StatusCode(), 200) << Client.ReasonPhrase() << Logs(Other);
    EXPECT_TRUE(FileHolds(Path, Content()));
  }

  PeerTempDir Scratch{"ipv6-peers"};
  std::optional<NginxPeer> Web;
  THttpCli Client;
  support::HttpEventLog Log;
};

TEST_F(IPv6PeersTest, GetByLiteralIsIdentical) {
  // rfind with position 0 can match only at the start, which makes this a prefix test. It ensures
  // that the URL really carries a bracketed literal.
  ASSERT_EQ(Web->Url("/big.bin").rfind("http://[::1]:", 0), 0u);
  ExpectGet(Web->Url("/big.bin"));
  // nginx saw the bracketed host.
  EXPECT_NE(Web->AccessLog().find("GET /big.bin HTTP/1.0"), std::string::npos) << Logs();
}

TEST_F(IPv6PeersTest, PutByLiteralIsIdentical) {
  const std::filesystem::path Source = Scratch.Write("upload.bin", Content());
  {
    platform::TFileStream In(Source.string(), platform::TFileMode::OpenRead);
    Client.SetUploadStream(&In);
    Client.SetURL(Web->Url("/upload/six/big.bin"));
    try {
      Client.Put();
    } catch (const EHttpException& E) {
      ADD_FAILURE() << E.what() << Logs();
    }
    Client.SetUploadStream(nullptr);
  }
  EXPECT_EQ(Client.StatusCode(), 201) << Client.ReasonPhrase() << Logs();
  // Counts the body alone: 4194304 bytes, without the request header.
  EXPECT_EQ(Client.BytesSent(), static_cast<std::int64_t>(kSize));
  EXPECT_TRUE(FileHolds(Web->UploadDir() / "six/big.bin", Content()));
}

TEST_F(IPv6PeersTest, NameThatResolvesToIPv6OnlyIsReached) {
  // Declared before Scope, so it is destroyed after it.
  support::ScriptedSocketLibrary Library;
  support::ScopedSocketLibrary Scope(Library);
  support::ResolveFrom(Library, {{"six.brindle.test", {"::1"}}});
  ExpectGet("http://six.brindle.test:" + std::to_string(Web->Port()) + "/big.bin");
}

// The name's first address refuses (nothing listens on 127.0.0.1 at nginx's port); the
// second, ::1, serves the document.
TEST_F(IPv6PeersTest, RefusedIPv4AddressGivesWayToIPv6) {
  support::ScriptedSocketLibrary Library;
  support::ScopedSocketLibrary Scope(Library);
  support::ResolveFrom(Library, {{"dual.brindle.test", {"127.0.0.1", "::1"}}});
  std::vector<std::string> Tried;
  Client.OnConnectAddress = [&](THttpCli*, const std::string& Address, const std::string&,
                                std::uint16_t Error) {
    Tried.push_back(Address + " " + std::to_string(Error));
  };
  if (PeerAcceptsConnections(Web->Port()))
    GTEST_SKIP() << "another program listens on 127.0.0.1:" << Web->Port();
  ExpectGet("http://dual.brindle.test:" + std::to_string(Web->Port()) + "/big.bin");
  // The handler also runs with error 0. The refused address therefore appears twice, with 0 and
  // then with 10061, while ::1 appears once.
  EXPECT_EQ(Tried, (std::vector<std::string>{"127.0.0.1 0", "127.0.0.1 10061", "::1 0"}));
}

TEST_F(IPv6PeersTest, SquidOnIPv6AsProxy) {
  SKIP_IF_MISSING(SquidPeer);
  PeerOptions Options;
  Options.ipv6 = true;
  SquidPeer Squid(Options);
  // The brackets separate the colons of the address from the one before the port.
  Client.SetProxy("[::1]:" + std::to_string(Squid.Port()));
  ExpectGet(Web->Url("/big.bin"), &Squid);
  // A direct download would satisfy ExpectGet as well; the URL in squid's own log shows that the
  // request went through it.
  const std::string Access = PeerReadFile(Squid.Dir() / "access.log");
  EXPECT_NE(Access.find(Web->Url("/big.bin")), std::string::npos) << Access;
}

TEST_F(IPv6PeersTest, DanteSocks5ToAnIPv6Destination) {
  SKIP_IF_MISSING(DantePeer);
  PeerOptions Options;
  Options.ipv6 = true;
  DantePeer Dante(Options);
  // No brackets here, since the port is set by a call of its own.
  Client.SetSocksServer("::1");
  Client.SetSocksPort(std::to_string(Dante.Port()));
  Client.SetSocksLevel("5");
  ExpectGet(Web->Url("/big.bin"), &Dante);
  const std::string Passed = PeerReadFile(Dante.Dir() / "danted.log");
  EXPECT_NE(Passed.find("::1"), std::string::npos) << Passed;
}

}  // namespace
