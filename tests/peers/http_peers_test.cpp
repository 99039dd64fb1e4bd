// The HTTP client against real servers: nginx reached directly (a large GET and PUT compared
// byte for byte, a 404, redirects, Basic authentication), and squid and tinyproxy as HTTP
// proxies in front of it (the same transfers, and Basic proxy authentication). The blocking
// operations pump this thread's queue, as the window's do.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/FileStream.h"
#include "support/HttpEvents.h"
#include "support/Peers.h"

namespace {

#define SKIP_IF_MISSING(Peer)                                          \
  if (const std::string missing = Peer::Missing(); !missing.empty()) { \
    GTEST_SKIP() << missing;                                           \
  }

// Large enough for thousands of reads and upload chunks, and for the socket buffers to fill.
constexpr std::size_t kLargeSize = 32u << 20;

// Pseudo-random bytes: a lost, repeated or shifted block cannot go unnoticed.
const std::string& LargeContent() {
  static const std::string Content = [] {
    std::mt19937_64 Random(20240607);
    std::string S(kLargeSize, '\0');
    for (std::size_t I = 0; I < S.size(); I += sizeof(std::uint64_t)) {
      const std::uint64_t V = Random();
      std::memcpy(&S[I], &V, std::min(sizeof V, S.size() - I));
    }
    return S;
  }();
  return Content;
}

// Compares a file with what it should hold, without printing megabytes when it does not.
::testing::AssertionResult FileHolds(const std::filesystem::path& Path,
                                     const std::string& Expected) {
  const std::string Got = PeerReadFile(Path);
  if (Got == Expected) return ::testing::AssertionSuccess();
  const auto Diff = std::mismatch(Got.begin(), Got.end(), Expected.begin(), Expected.end());
  return ::testing::AssertionFailure()
         << Path << " holds " << Got.size() << " bytes instead of " << Expected.size()
         << "; first difference at byte " << (Diff.first - Got.begin());
}

class HttpPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_MISSING(NginxPeer);
    Web.emplace();
    support::RecordHttpEvents(Client, Log);
    Client.OnDocData = nullptr;  // bodies are checked in their files, not gathered again
  }

  void UseProxy(const PeerServer& Proxy) {
    Client.SetProxy(PeerServer::kHost);
    Client.SetProxyPort(std::to_string(Proxy.Port()));
    ProxyInUse = &Proxy;
  }

  std::string Logs() const {
    return "\n" + Web->AccessLog() + Web->Log() +
           (ProxyInUse != nullptr ? ProxyInUse->Log() : std::string());
  }

  // Runs a blocking operation on Url and returns the status it ended with; an end of 400 or
  // more must come as the exception carrying that status, and the request reports its end
  // once either way.
  int Run(const std::string& Url, void (THttpCli::*Operation)()) {
    Log.Events.Clear();
    Log.RequestDone = 0;
    Client.SetURL(Url);
    bool Threw = false;
    try {
      (Client.*Operation)();
    } catch (const EHttpException& E) {
      Threw = true;
      EXPECT_EQ(E.ErrorCode(), Client.StatusCode()) << E.what();
      EXPECT_EQ(E.what(), Client.ReasonPhrase());
    }
    EXPECT_EQ(Threw, Client.StatusCode() >= 400) << Url << ": " << Client.StatusCode();
    EXPECT_EQ(Log.RequestDone, 1) << Url;
    return Client.StatusCode();
  }

  // GETs Url into a file; the status, with the file's content in *Body.
  int Download(const std::string& Url, std::string* Body = nullptr) {
    const std::filesystem::path Path = Scratch.Path() / "download.bin";
    int Status;
    {
      platform::TFileStream Out(Path.string(), platform::TFileMode::Create);
      Client.SetResponseStream(&Out);
      Status = Run(Url, &THttpCli::Get);
      Client.SetResponseStream(nullptr);
    }
    if (Body != nullptr) *Body = PeerReadFile(Path);
    return Status;
  }

  std::size_t LocationChanges() const {
    const auto& E = Log.Events.Events();
    return static_cast<std::size_t>(std::count_if(E.begin(), E.end(), [](const std::string& S) {
      return S.rfind("LocationChange(", 0) == 0;
    }));
  }

  void ExpectLargeGet() {
    Web->AddFile("big.bin", LargeContent());
    ASSERT_EQ(Download(Web->Url("/big.bin")), 200) << Client.ReasonPhrase() << Logs();
    EXPECT_EQ(Client.ContentLength(), static_cast<std::int64_t>(kLargeSize));
    EXPECT_EQ(Client.BytesReceived(), static_cast<std::int64_t>(kLargeSize));
    EXPECT_TRUE(FileHolds(Scratch.Path() / "download.bin", LargeContent()));
    EXPECT_EQ(LocationChanges(), 0u);
  }

  void ExpectLargePut() {
    const std::filesystem::path Source = Scratch.Write("upload.bin", LargeContent());
    int Status;
    {
      platform::TFileStream In(Source.string(), platform::TFileMode::OpenRead);
      Client.SetUploadStream(&In);
      Status = Run(Web->Url("/upload/dir/big.bin"), &THttpCli::Put);
      Client.SetUploadStream(nullptr);
    }
    // nginx names the stored file in a Location header of its 201; that names the new
    // resource and is not followed, so the bytes go up once.
    ASSERT_EQ(Status, 201) << Client.ReasonPhrase() << Logs();
    EXPECT_EQ(LocationChanges(), 0u);
    EXPECT_EQ(Client.BytesSent(), static_cast<std::int64_t>(kLargeSize));
    EXPECT_EQ(Log.Events.Count("SendBegin"), 1u);
    EXPECT_EQ(Log.Events.Count("SendEnd"), 1u);
    EXPECT_TRUE(FileHolds(Web->UploadDir() / "dir/big.bin", LargeContent()));
  }

  void ExpectNotFound() {
    std::string Body;
    EXPECT_EQ(Download(Web->Url("/no/such.bin"), &Body), 404) << Logs();
    EXPECT_EQ(Client.ReasonPhrase(), "Not Found");
    EXPECT_EQ(Log.Events.Events().back(), "RequestDone(rqGet,0)");
  }

  // Each redirect is followed within the one request, to the file it names.
  void ExpectRedirectsFollowed() {
    Web->AddFile("sub/target.txt", "the redirect's target\n");
    for (const char* Start :
         {"/redirect/sub/target.txt", "/redirect-abs/sub/target.txt", "/redirect301/sub/target.txt",
          "/redirect307/sub/target.txt", "/redirect-host/sub/target.txt"}) {
      SCOPED_TRACE(Start);
      std::string Body;
      ASSERT_EQ(Download(Web->Url(Start), &Body), 200) << Client.ReasonPhrase() << Logs();
      EXPECT_EQ(Body, "the redirect's target\n");
      EXPECT_EQ(LocationChanges(), 1u);
      EXPECT_EQ(Client.DocumentName(), "target.txt");
      EXPECT_TRUE(Client.Location().ends_with("/sub/target.txt")) << Client.Location();
    }
  }

  std::optional<NginxPeer> Web;
  PeerTempDir Scratch{"http-client"};
  THttpCli Client;
  support::HttpEventLog Log;
  const PeerServer* ProxyInUse = nullptr;
};

// ---- nginx, directly -------------------------------------------------------

TEST_F(HttpPeersTest, LargeGetArrivesByteForByte) {
  ExpectLargeGet();
}

TEST_F(HttpPeersTest, LargePutIsStoredByteForByte) {
  ExpectLargePut();
}

TEST_F(HttpPeersTest, MissingFileFailsWith404) {
  ExpectNotFound();
}

TEST_F(HttpPeersTest, RelativeAndAbsoluteRedirectsAreFollowed) {
  ExpectRedirectsFollowed();
}

TEST_F(HttpPeersTest, BasicAuthentication) {
  Web->AddFile("private/secret.txt", "secret\n");
  const PeerCredentials Right = Web->Credentials();
  const std::string Host = std::string(PeerServer::kHost) + ":" + std::to_string(Web->Port());
  struct Case {
    std::string Name, User, Password, Url;
    int Status;
  };
  const std::vector<Case> Cases = {
      {"right", Right.user, Right.password, Web->Url("/private/secret.txt"), 200},
      {"in the URL", "", "",
       "http://" + Right.user + ":" + Right.password + "@" + Host + "/private/secret.txt", 200},
      {"wrong password", Right.user, Right.password + "x", Web->Url("/private/secret.txt"), 401},
      {"wrong user", "x" + Right.user, Right.password, Web->Url("/private/secret.txt"), 401},
      {"none", "", "", Web->Url("/private/secret.txt"), 401},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Client.SetUsername(C.User);
    Client.SetPassword(C.Password);
    std::string Body;
    EXPECT_EQ(Download(C.Url, &Body), C.Status) << Client.ReasonPhrase() << Logs();
    if (C.Status == 200) {
      EXPECT_EQ(Body, "secret\n");
    }
  }
}

// ---- squid and tinyproxy as HTTP proxies -----------------------------------

template <typename Proxy>
class HttpProxyPeersTest : public HttpPeersTest {
 protected:
  void SetUp() override {
    SKIP_IF_MISSING(Proxy);
    HttpPeersTest::SetUp();
  }
};

// What a proxy answers to wrong credentials: squid asks again, tinyproxy 1.11 refuses (401).
template <typename Proxy>
constexpr int kWrongProxyCredentials = 407;
template <>
constexpr int kWrongProxyCredentials<TinyproxyPeer> = 401;

using Proxies = ::testing::Types<SquidPeer, TinyproxyPeer>;
TYPED_TEST_SUITE(HttpProxyPeersTest, Proxies);

TYPED_TEST(HttpProxyPeersTest, LargeGetAndPutPassByteForByte) {
  TypeParam Proxy;
  this->UseProxy(Proxy);
  this->ExpectLargeGet();
  this->ExpectLargePut();
}

TYPED_TEST(HttpProxyPeersTest, NotFoundAndRedirectsPassThrough) {
  TypeParam Proxy;
  this->UseProxy(Proxy);
  this->ExpectNotFound();
  this->ExpectRedirectsFollowed();
}

// Proxy credentials go to the proxy, server credentials through it to nginx.
TYPED_TEST(HttpProxyPeersTest, BasicProxyAuthentication) {
  TypeParam Proxy({.auth = true});
  this->UseProxy(Proxy);
  this->Web->AddFile("file.txt", "through the proxy\n");
  this->Web->AddFile("private/secret.txt", "secret\n");
  const PeerCredentials ProxyLogin = Proxy.Credentials();
  const PeerCredentials WebLogin = this->Web->Credentials();
  const PeerCredentials WrongProxy{ProxyLogin.user, ProxyLogin.password + "x"};
  const PeerCredentials None;
  struct Case {
    std::string Name;
    PeerCredentials ProxyCredentials, WebCredentials;
    std::string Path, Body;
    int Status;
  };
  const std::vector<Case> Cases = {
      {"no proxy credentials", None, None, "/file.txt", "", 407},
      {"wrong proxy password", WrongProxy, None, "/file.txt", "",
       kWrongProxyCredentials<TypeParam>},
      {"right proxy credentials", ProxyLogin, None, "/file.txt", "through the proxy\n", 200},
      {"server credentials missing", ProxyLogin, None, "/private/secret.txt", "", 401},
      {"both credentials", ProxyLogin, WebLogin, "/private/secret.txt", "secret\n", 200},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    this->Client.SetProxyUsername(C.ProxyCredentials.user);
    this->Client.SetProxyPassword(C.ProxyCredentials.password);
    this->Client.SetUsername(C.WebCredentials.user);
    this->Client.SetPassword(C.WebCredentials.password);
    std::string Body;
    EXPECT_EQ(this->Download(this->Web->Url(C.Path), &Body), C.Status)
        << this->Client.ReasonPhrase() << this->Logs();
    if (C.Status == 200) {
      EXPECT_EQ(Body, C.Body);
    }
  }
}

}  // namespace
