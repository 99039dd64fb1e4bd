// The HTTP client through real SOCKS servers in front of nginx: dante at levels 4 and 5
// (it has no 4A) and microsocks with a user name and password, each download compared byte
// for byte; a refusal or a wrong password ends the request with the SOCKS error; the
// command line through dante, also with the name looked up by dante.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "integration/CliRunner.h"
#include "platform/FileStream.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"

namespace {

#define SKIP_IF_MISSING(Peer)                                          \
  if (const std::string missing = Peer::Missing(); !missing.empty()) { \
    GTEST_SKIP() << missing;                                           \
  }

// A few MiB: many reads through the SOCKS server, and its buffers filled more than once.
constexpr std::size_t kSize = 5u << 20;

// Pseudo-random bytes: a lost, repeated or shifted block cannot go unnoticed.
const std::string& Content() {
  static const std::string Bytes = [] {
    std::mt19937_64 Random(1928);
    std::string S(kSize, '\0');
    for (std::size_t I = 0; I < S.size(); I += sizeof(std::uint64_t)) {
      const std::uint64_t V = Random();
      std::memcpy(&S[I], &V, std::min(sizeof V, S.size() - I));
    }
    return S;
  }();
  return Bytes;
}

// Compares a file with the content, without printing megabytes when it differs.
::testing::AssertionResult HoldsContent(const std::filesystem::path& Path) {
  const std::string Got = PeerReadFile(Path);
  if (Got == Content()) return ::testing::AssertionSuccess();
  const auto Diff = std::mismatch(Got.begin(), Got.end(), Content().begin(), Content().end());
  return ::testing::AssertionFailure()
         << Path << " holds " << Got.size() << " bytes instead of " << Content().size()
         << "; first difference at byte " << (Diff.first - Got.begin());
}

std::size_t Count(const std::string& Text, const std::string& Part) {
  std::size_t N = 0;
  for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
  return N;
}

class SocksPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_MISSING(NginxPeer);
    Web.emplace();
    Web->AddFile("data.bin", Content());
    Client.OnSocksError = [this](TCustomWSocket*, std::int32_t Error, const std::string& Msg) {
      SocksErrors.push_back(std::to_string(Error) + " " + Msg);
    };
    Client.OnRequestDone = [this](THttpCli*, THttpRequest, std::uint16_t Error) {
      ++RequestDone;
      DoneError = Error;
    };
  }

  void UseSocks(const PeerServer& Socks, const std::string& Level,
                const PeerCredentials* Login = nullptr) {
    Client.SetSocksServer(PeerServer::kHost);
    Client.SetSocksPort(std::to_string(Socks.Port()));
    Client.SetSocksLevel(Level);
    Client.SetSocksUsercode(Login ? Login->user : std::string());
    Client.SetSocksPassword(Login ? Login->password : std::string());
    Client.SetSocksAuthentication(Login ? socksAuthenticateUsercode : socksNoAuthentication);
    SocksInUse = &Socks;
  }

  std::string Logs() const {
    return "\n" + Web->AccessLog() + Web->Log() + (SocksInUse ? SocksInUse->Log() : "");
  }

  // GETs Path from nginx into Target(); the status it ended with. An end of 400 or more
  // must come as the exception carrying it, and the end is reported once either way.
  int Download(const std::string& Path) {
    int Status;
    bool Threw = false;
    {
      platform::TFileStream Out(Target().string(), platform::TFileMode::Create);
      Client.SetResponseStream(&Out);
      Client.SetURL(Web->Url(Path));
      try {
        Client.Get();
      } catch (const EHttpException& E) {
        Threw = true;
        EXPECT_EQ(E.ErrorCode(), Client.StatusCode());
        EXPECT_EQ(E.what(), Client.ReasonPhrase());
      }
      Client.SetResponseStream(nullptr);
      Status = Client.StatusCode();
    }
    EXPECT_EQ(Threw, Status >= 400) << Status;
    EXPECT_EQ(RequestDone, 1);
    return Status;
  }

  std::filesystem::path Target() const { return Scratch.Path() / "download.bin"; }

  void ExpectDownloaded() {
    EXPECT_EQ(Client.ContentLength(), static_cast<std::int64_t>(kSize));
    EXPECT_TRUE(HoldsContent(Target()));
    EXPECT_EQ(DoneError, 0);
    EXPECT_TRUE(SocksErrors.empty());
  }

  std::optional<NginxPeer> Web;
  PeerTempDir Scratch{"brindle-socks"};
  THttpCli Client;
  const PeerServer* SocksInUse = nullptr;
  std::vector<std::string> SocksErrors;
  int RequestDone = 0;
  int DoneError = -1;
};

// dante answers SOCKS 4 and 5. It has no 4A: it takes the 0.0.0.1 of a 4A request for the
// destination itself (see the test further down).
class DanteLevelTest : public SocksPeersTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(DanteLevelTest, DownloadThroughDanteIsIdentical) {
  SKIP_IF_MISSING(DantePeer);
  DantePeer Dante;
  UseSocks(Dante, GetParam());
  ASSERT_EQ(Download("/data.bin"), 200) << Client.ReasonPhrase() << Logs();
  ExpectDownloaded();
}

TEST_P(DanteLevelTest, RelocationIsFollowedThroughDanteAgain) {
  SKIP_IF_MISSING(DantePeer);
  DantePeer Dante;
  UseSocks(Dante, GetParam());
  ASSERT_EQ(Download("/redirect-abs/data.bin"), 200) << Client.ReasonPhrase() << Logs();
  ExpectDownloaded();
  // Both requests reached nginx, the second after the relocation.
  const std::string Access = Web->AccessLog();
  EXPECT_NE(Access.find("GET /redirect-abs/data.bin"), std::string::npos) << Access;
  EXPECT_NE(Access.find("GET /data.bin"), std::string::npos) << Access;
  // And both through dante, which logs every connection it passes on.
  const std::string Passed = PeerReadFile(Dante.Dir() / "danted.log");
  EXPECT_EQ(Count(Passed, "tcp/connect ["), 2u) << Passed;
}

INSTANTIATE_TEST_SUITE_P(Levels, DanteLevelTest, ::testing::Values("4", "5"),
                         [](const auto& Info) { return "Level" + Info.param; });

// A real server's level-4 refusal ends the request at once, with the SOCKS error.
TEST_F(SocksPeersTest, Level4AIsRejectedByDante) {
  SKIP_IF_MISSING(DantePeer);
  DantePeer Dante;
  UseSocks(Dante, "4A");
  EXPECT_EQ(Download("/data.bin"), 404) << Logs();
  EXPECT_EQ(Client.ReasonPhrase(), "SOCKS: request rejected or failed (Error #20016)");
  EXPECT_EQ(DoneError, 20016);
  EXPECT_EQ(SocksErrors, (std::vector<std::string>{"20016 request rejected or failed"}));
  EXPECT_EQ(Web->AccessLog().find("data.bin"), std::string::npos);
}

TEST_F(SocksPeersTest, DownloadThroughMicrosocksWithUserAndPasswordIsIdentical) {
  SKIP_IF_MISSING(MicrosocksPeer);
  MicrosocksPeer Socks({.auth = true});
  UseSocks(Socks, "5", &Socks.Credentials());
  ASSERT_EQ(Download("/data.bin"), 200) << Client.ReasonPhrase() << Logs();
  ExpectDownloaded();
}

TEST_F(SocksPeersTest, WrongPasswordAtMicrosocksEndsWithTheAuthenticationError) {
  SKIP_IF_MISSING(MicrosocksPeer);
  MicrosocksPeer Socks({.auth = true});
  const PeerCredentials Wrong{Socks.Credentials().user, Socks.Credentials().password + "x"};
  UseSocks(Socks, "5", &Wrong);
  EXPECT_EQ(Download("/data.bin"), 404) << Logs();
  EXPECT_EQ(Client.ReasonPhrase(), "SOCKS: socks authentication failed (Error #20015)");
  EXPECT_EQ(DoneError, 20015);
  EXPECT_EQ(SocksErrors, (std::vector<std::string>{"20015 socks authentication failed"}));
  EXPECT_EQ(PeerReadFile(Target()), "");
  EXPECT_EQ(Web->AccessLog().find("data.bin"), std::string::npos);
}

TEST_F(SocksPeersTest, CommandLineGetThroughDante) {
  SKIP_IF_MISSING(DantePeer);
  if (!std::filesystem::exists(BrindlewickProgram()))
    GTEST_SKIP() << "the program is not built (" << BrindlewickProgram() << ")";
  DantePeer Dante;
  const std::string Socks = "127.0.0.1:" + std::to_string(Dante.Port());
  const CliOutcome Outcome =
      RunCli({"get", Web->Url("/data.bin"), Target().string(), "--socks", Socks},
             {"HOME=" + Scratch.Path().string()}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(Outcome.Status, 0) << Outcome.Err << Logs();
  EXPECT_EQ(Outcome.Err.rfind("Using socks 5 server '" + Socks + "'\n", 0), 0u) << Outcome.Err;
  EXPECT_NE(Outcome.Out.find("Size=" + std::to_string(kSize)), std::string::npos) << Outcome.Out;
  EXPECT_TRUE(HoldsContent(Target()));
}

// socks5h://: dante gets the name (address type 3) and looks it up itself.
TEST_F(SocksPeersTest, CommandLineGetThroughDanteWithTheNameLookedUpThere) {
  SKIP_IF_MISSING(DantePeer);
  if (!std::filesystem::exists(BrindlewickProgram()))
    GTEST_SKIP() << "the program is not built (" << BrindlewickProgram() << ")";
  DantePeer Dante;
  std::string Url = Web->Url("/data.bin");
  Url.replace(Url.find("127.0.0.1"), 9, "localhost");
  const std::string Socks = "127.0.0.1:" + std::to_string(Dante.Port());
  const CliOutcome Outcome =
      RunCli({"get", Url, Target().string(), "--socks", "socks5h://" + Socks, "-w", "%{http_code}"},
             {"HOME=" + Scratch.Path().string()}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(Outcome.Status, 0) << Outcome.Err << Logs();
  EXPECT_EQ(
      Outcome.Err.rfind("Using socks 5 server '" + Socks + "', which looks the names up\n", 0), 0u)
      << Outcome.Err;
  EXPECT_TRUE(HoldsContent(Target()));
}

}  // namespace
