// The real-server fixtures, checked with plain loopback sockets: each server
// starts, does what later tests rely on, and leaves nothing behind.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/UniqueFd.h"
#include "support/PeerNet.h"
#include "support/Peers.h"

using platform::TUniqueFd;

namespace {

// Returns from the enclosing function through GTEST_SKIP, so it belongs directly in SetUp or a
// test body. Helpers such as ExpectForwards start nginx without asking, which is why their callers
// check for it first.
#define SKIP_IF_MISSING(Peer)                                          \
  if (const std::string missing = Peer::Missing(); !missing.empty()) { \
    GTEST_SKIP() << missing;                                           \
  }

// Opens a blocking TCP connection to 127.0.0.1. An empty TUniqueFd means that the connection
// failed.
TUniqueFd Connect(int port) {
  TUniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval timeout{10, 0};  // a silent server fails the test instead of hanging it
  // The limit applies to each recv, not to the whole exchange. When it expires recv returns -1,
  // and the read helpers stop with what they have.
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the peer into an error return; otherwise SIGPIPE would end the whole test program.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // Gives up without a report; the caller notices by the missing or short reply.
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Takes no byte beyond count, so whatever follows a SOCKS reply stays in the socket for the next
// reader. The result is shorter than count if the peer closes, an error occurs or the timeout
// expires.
std::string ReadExactly(int fd, size_t count) {
  std::string data(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = recv(fd, data.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

// Relies on the server closing the connection. A timeout or an error ends the loop in the same
// way, so the result may be incomplete.
std::string ReadToEnd(int fd) {
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) data.append(buf, static_cast<size_t>(n));
  return data;
}

// A status of 0 means that no HTTP status line was received, which includes a failed connection.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;

  std::string Header(const std::string& name) const {
    // The leading line break ties the name to the start of a line: "Location" does not match
    // inside "Content-Location". The comparison is case-sensitive and the first match wins.
    const std::string key = "\r\n" + name + ":";
    const size_t at = head.find(key);
    if (at == std::string::npos) return {};
    const size_t start = head.find_first_not_of(' ', at + key.size());
    // The head is stored without its final line break, so for the last header find returns npos.
    // The count is then huge, and substr cuts it down to the end of the string.
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

Reply Parse(const std::string& raw) {
  Reply reply;
  const size_t end = raw.find("\r\n\r\n");
  // Without a blank line end is npos, and all of the input becomes the head with an empty body.
  reply.head = raw.substr(0, end);
  if (end != std::string::npos) reply.body = raw.substr(end + 4);
  // In "HTTP/1.0 404 Not Found" the version fills positions 0 to 7 and the space is at 8, so the
  // three digits start at 9.
  if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) reply.status = std::stoi(raw.substr(9, 3));
  return reply;
}

// One HTTP/1.0 exchange on an already connected socket: the server closes at the end.
Reply HttpOn(int fd, const std::string& method, const std::string& target,
             const std::string& headers = "", const std::string& body = "") {
  // Each line in headers must bring its own "\r\n", as the result of Basic does; the blank line
  // that ends the head is added when sending.
  std::string request = method + " " + target + " HTTP/1.0\r\n" + headers;
  // A PUT states its length even when the body is empty, so the server gets "Content-Length: 0"
  // instead of no length at all.
  if (!body.empty() || method == "PUT") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  SendAll(fd, request + "\r\n" + body);
  return Parse(ReadToEnd(fd));
}

Reply Http(int port, const std::string& method, const std::string& target,
           const std::string& headers = "", const std::string& body = "") {
  // Each call uses a connection of its own, since the server closes it after the reply. If
  // connecting fails, the status 0 makes the caller's check fail.
  TUniqueFd fd = Connect(port);
  if (!fd.Valid()) return {};
  return HttpOn(fd.Get(), method, target, headers, body);
}

// Joins three bytes into 24 bits and writes them as four 6-bit table indexes. "a:b" is 0x613a62,
// which gives 24, 19, 41, 34 and so "YTpi".
std::string Base64(std::string_view in) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The cast to uint8_t matters for bytes from 0x80 up: a signed char would be sign-extended and
    // spill ones into the higher bits.
    uint32_t n = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    // Absent input bytes count as zero bits and their output places become '='. A lone "a" gives
    // "YQ==".
    out += i + 1 < in.size() ? kTable[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kTable[n & 63] : '=';
  }
  return out;
}

// The header name is a parameter because servers and proxies read different ones. The receiver
// splits the decoded text at the first colon, so the password may contain one but the user name
// may not.
std::string Basic(const std::string& header, const PeerCredentials& c) {
  return header + ": Basic " + Base64(c.user + ":" + c.password) + "\r\n";
}

// High byte first, as SOCKS expects: 1080 is 0x0438 and becomes the bytes 04 38.
std::string PortBytes(int port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

// SOCKS5 CONNECT to 127.0.0.1:port; returns the reply code (0 = granted), or
// 0x100 + the method the server chose when it is not the one offered, or
// 0x200 when user/password authentication is refused.
int Socks5Connect(int fd, int port, const std::optional<PeerCredentials>& login) {
  const char method = login ? '\x02' : '\x00';
  // Offers exactly one method, so the server must either take it or refuse.
  SendAll(fd, std::string("\x05\x01", 2) + method);
  const std::string choice = ReadExactly(fd, 2);
  // The cast keeps a refusal of 0xff positive, giving 0x1ff. As a signed char it would be -1 and
  // the sum 0xff.
  if (choice.size() != 2 || choice[1] != method) return 0x100 + static_cast<uint8_t>(choice[1]);
  if (login) {
    // Each length travels in a single byte, so user name and password may have at most 255 bytes.
    SendAll(fd, "\x01" + std::string(1, static_cast<char>(login->user.size())) + login->user +
                    std::string(1, static_cast<char>(login->password.size())) + login->password);
    const std::string status = ReadExactly(fd, 2);
    if (status.size() != 2 || status[1] != 0) return 0x200;
  }
  // The explicit length 8 is needed because the literal contains a zero byte; without it the
  // string would end after two bytes.
  SendAll(fd, std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + PortBytes(port));
  // 4 bytes of header, 4 of address and 2 of port. Reading exactly these leaves the socket at the
  // first tunnelled byte, ready for HttpOn. A shorter reply gives -1, which no reply code can
  // equal.
  const std::string reply = ReadExactly(fd, 10);  // IPv4 bound address follows
  return reply.size() == 10 ? static_cast<uint8_t>(reply[1]) : -1;
}

// SOCKS4 CONNECT to 127.0.0.1:port; returns the reply code (90 = granted).
int Socks4Connect(int fd, int port) {
  // Here the port comes before the address, unlike in SOCKS5. The user name ends with a zero byte,
  // which the explicit length 8 keeps in the string; without it the server would go on waiting for
  // the end of the name.
  SendAll(fd, std::string("\x04\x01", 2) + PortBytes(port) + std::string("\x7f\x00\x00\x01", 4) +
                  std::string("brindle\0", 8));
  const std::string reply = ReadExactly(fd, 8);
  return reply.size() == 8 ? static_cast<uint8_t>(reply[1]) : -1;
}

// ---- nginx -----------------------------------------------------------------

class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_MISSING(NginxPeer);
    // Started only after the skip check, so a machine without nginx skips the test instead of
    // failing it.
    Web_.emplace();
    Web_->AddFile("file.bin", kContent);
  }
  static constexpr const char* kContent = "hello from nginx\n";
  std::optional<NginxPeer> Web_;
};

TEST_F(NginxTest, ServesFilesAndAnswers404ForUnknownPaths) {
  const Reply file = Http(Web_->Port(), "GET", "/file.bin");
  EXPECT_EQ(file.status, 200) << file.head << Web_->Log();
  EXPECT_EQ(file.body, kContent);
  EXPECT_EQ(Http(Web_->Port(), "GET", "/no-such-file").status, 404);
  // The closing quote followed by 200 ties the status to this very request in the log.
  EXPECT_NE(Web_->AccessLog().find("\"GET /file.bin HTTP/1.0\" 200"), std::string::npos);
}

TEST_F(NginxTest, PutStoresTheBodyWhereGetFindsIt) {
  // A zero byte, a line break and 0xff would expose text handling along the way. The length 15
  // keeps the part after the zero byte.
  const std::string body = std::string("binary\0\r\n\xff data", 15);
  const Reply put = Http(Web_->Port(), "PUT", "/upload/new/dir/up.bin", "", body);
  EXPECT_EQ(put.status, 201) << put.head << Web_->Log();
  // Nothing in the test creates new/dir, so the upload itself has to bring the directories into
  // being.
  EXPECT_EQ(PeerReadFile(Web_->UploadDir() / "new/dir/up.bin"), body);
  EXPECT_EQ(Http(Web_->Port(), "GET", "/upload/new/dir/up.bin").body, body);
  // The empty body takes the branch in HttpOn that sends a length of 0.
  EXPECT_EQ(Http(Web_->Port(), "PUT", "/upload/empty.bin").status, 201);
}

TEST_F(NginxTest, Redirects) {
  const std::string self = "http://127.0.0.1:" + std::to_string(Web_->Port());
  struct Case {
    std::string target;
    int status;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"/redirect/file.bin", 302, "/file.bin"},
      {"/redirect/a/b?x=1", 302, "/a/b?x=1"},
      {"/redirect301/file.bin", 301, "/file.bin"},
      {"/redirect303/file.bin", 303, "/file.bin"},
      {"/redirect307/file.bin", 307, "/file.bin"},
      {"/redirect308/file.bin", 308, "/file.bin"},
      {"/redirect-abs/file.bin", 302, self + "/file.bin"},
      {"/redirect-loop", 302, "/redirect-loop"},
  };
  // Http does not follow redirects, so even /redirect-loop is asked for once per case and the
  // Location is compared as sent. Only /redirect-abs answers with a full URL; the others give a
  // path, including the query.
  for (const auto& c : cases) {
    const Reply reply = Http(Web_->Port(), "GET", c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.Header("Location"), c.location) << c.target;
  }
  EXPECT_EQ(Web_->Url("/file.bin"), self + "/file.bin");
}

TEST_F(NginxTest, PrivateAreaNeedsBasicAuth) {
  Web_->AddFile("private/secret.txt", "secret");
  const PeerCredentials good = Web_->Credentials();
  // The right user with a wrong password, so the 401 comes from the password check and not from an
  // unknown name.
  const PeerCredentials bad{good.user, good.password + "x"};
  const Reply none = Http(Web_->Port(), "GET", "/private/secret.txt");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.Header("WWW-Authenticate"), "Basic realm=\"brindle peer\"");
  EXPECT_EQ(Http(Web_->Port(), "GET", "/private/secret.txt", Basic("Authorization", bad)).status,
            401);
  const Reply ok = Http(Web_->Port(), "GET", "/private/secret.txt", Basic("Authorization", good));
  EXPECT_EQ(ok.status, 200) << Web_->Log();
  EXPECT_EQ(ok.body, "secret");
}

TEST(NginxPeerTest, ChosenCredentialsAreUsed) {
  SKIP_IF_MISSING(NginxPeer);
  // The spaces and the colon would reveal a fixture that mangles credentials on their way into
  // nginx's configuration.
  const PeerCredentials login{"user name", "p@ss:word with spaces"};
  NginxPeer web({.credentials = login});
  web.AddFile("private/x", "x");
  EXPECT_EQ(Http(web.Port(), "GET", "/private/x", Basic("Authorization", login)).status, 200)
      << web.Log();
}

// ---- HTTP proxies ----------------------------------------------------------

// GET and PUT through `proxy` to a fresh nginx; `auth` is sent as Proxy-Authorization.
template <typename Proxy>
void ExpectForwards(const Proxy& proxy, const std::string& auth = "") {
  // A fresh nginx has empty logs and no earlier upload, so what is found afterwards came through
  // this proxy. The request line carries the full URL, which is how an HTTP proxy learns the
  // destination.
  NginxPeer web;
  web.AddFile("file.bin", "through the proxy");
  const Reply get = Http(proxy.Port(), "GET", web.Url("/file.bin"), auth);
  EXPECT_EQ(get.status, 200) << get.head << "\n" << proxy.Log() << web.Log();
  EXPECT_EQ(get.body, "through the proxy");
  const Reply put = Http(proxy.Port(), "PUT", web.Url("/upload/p.txt"), auth, "put body");
  EXPECT_EQ(put.status, 201) << put.head << "\n" << proxy.Log();
  // Reads the file on nginx's side, which shows that the body arrived and not just that a 201 came
  // back.
  EXPECT_EQ(PeerReadFile(web.UploadDir() / "p.txt"), "put body");
}

// Wrong credentials: squid asks again (407); tinyproxy 1.11 answers 401.
template <typename Proxy>
void ExpectProxyAuth(int wrongCredentialsStatus) {
  // Goes through no credentials, wrong ones and right ones in turn against the same proxy. The
  // last step runs ExpectForwards, which brings up an nginx of its own.
  NginxPeer web;
  Proxy proxy({.auth = true});
  const PeerCredentials bad{proxy.Credentials().user, "wrong"};
  const Reply none = Http(proxy.Port(), "GET", web.Url("/"));
  EXPECT_EQ(none.status, 407) << none.head << proxy.Log();
  EXPECT_NE(none.Header("Proxy-Authenticate").find("Basic"), std::string::npos) << none.head;
  EXPECT_EQ(Http(proxy.Port(), "GET", web.Url("/"), Basic("Proxy-Authorization", bad)).status,
            wrongCredentialsStatus);
  ExpectForwards(proxy, Basic("Proxy-Authorization", proxy.Credentials()));
}

TEST(SquidPeerTest, ForwardsGetAndPut) {
  SKIP_IF_MISSING(SquidPeer);
  SKIP_IF_MISSING(NginxPeer);
  SquidPeer squid;
  ExpectForwards(squid);
  // Shows that squid itself handled the PUT.
  EXPECT_NE(squid.AccessLog().find("PUT http://127.0.0.1:"), std::string::npos) << squid.Log();
}

TEST(SquidPeerTest, ProxyAuthentication) {
  SKIP_IF_MISSING(SquidPeer);
  SKIP_IF_MISSING(NginxPeer);
  ExpectProxyAuth<SquidPeer>(407);
}

TEST(TinyproxyPeerTest, ForwardsGetAndPut) {
  SKIP_IF_MISSING(TinyproxyPeer);
  SKIP_IF_MISSING(NginxPeer);
  TinyproxyPeer tinyproxy;
  ExpectForwards(tinyproxy);
}

TEST(TinyproxyPeerTest, ProxyAuthentication) {
  SKIP_IF_MISSING(TinyproxyPeer);
  SKIP_IF_MISSING(NginxPeer);
  ExpectProxyAuth<TinyproxyPeer>(401);
}

// ---- SOCKS -----------------------------------------------------------------

class SocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_IF_MISSING(NginxPeer);
    Web_.emplace();
    Web_->AddFile("file.bin", "through socks");
  }
  // After a granted CONNECT the socket is a plain pipe to nginx.
  void ExpectTunnel(int fd) {
    // Usable once per socket, because HttpOn reads until nginx closes the connection.
    const Reply reply = HttpOn(fd, "GET", "/file.bin");
    EXPECT_EQ(reply.status, 200) << reply.head;
    EXPECT_EQ(reply.body, "through socks");
  }
  std::optional<NginxPeer> Web_;
};

TEST_F(SocksTest, DanteSocks5WithoutAuth) {
  SKIP_IF_MISSING(DantePeer);
  DantePeer dante;
  TUniqueFd fd = Connect(dante.Port());
  // ASSERT rather than EXPECT: without a grant the HTTP request would be sent to the SOCKS server
  // itself.
  ASSERT_EQ(Socks5Connect(fd.Get(), Web_->Port(), std::nullopt), 0) << dante.Log();
  ExpectTunnel(fd.Get());
}

TEST_F(SocksTest, DanteSocks4) {
  SKIP_IF_MISSING(DantePeer);
  DantePeer dante;
  TUniqueFd fd = Connect(dante.Port());
  ASSERT_EQ(Socks4Connect(fd.Get(), Web_->Port()), 90) << dante.Log();
  ExpectTunnel(fd.Get());
}

TEST_F(SocksTest, MicrosocksWithoutAuth) {
  SKIP_IF_MISSING(MicrosocksPeer);
  MicrosocksPeer socks;
  TUniqueFd fd = Connect(socks.Port());
  ASSERT_EQ(Socks5Connect(fd.Get(), Web_->Port(), std::nullopt), 0) << socks.Log();
  ExpectTunnel(fd.Get());
}

TEST_F(SocksTest, MicrosocksUserPassword) {
  SKIP_IF_MISSING(MicrosocksPeer);
  MicrosocksPeer socks({.auth = true});
  const PeerCredentials good = socks.Credentials();
  {
    TUniqueFd fd = Connect(socks.Port());
    ASSERT_EQ(Socks5Connect(fd.Get(), Web_->Port(), good), 0) << socks.Log();
    ExpectTunnel(fd.Get());
  }
  TUniqueFd wrong = Connect(socks.Port());
  // Each login attempt needs a new connection, since the handshake takes place once at its start.
  // 0x200 shows that the method was accepted and the password was not.
  EXPECT_EQ(Socks5Connect(wrong.Get(), Web_->Port(), PeerCredentials{good.user, "wrong"}), 0x200);
  TUniqueFd noAuth = Connect(socks.Port());
  EXPECT_EQ(Socks5Connect(noAuth.Get(), Web_->Port(), std::nullopt),
            0x1ff);  // no acceptable method
}

// ---- life cycle ------------------------------------------------------------

// The server, its helper processes and its directory are gone after the fixture.
template <typename Make>
void ExpectCleanStop(const Make& make) {
  // Copied out of the peer because they are needed after its destruction at the end of the inner
  // block.
  pid_t group;
  int port;
  std::filesystem::path dir;
  {
    // The lambda returns a temporary, which C++17 constructs directly in peer, so the server is
    // neither copied nor moved.
    auto peer = make();
    group = peer.Pid();
    port = peer.Port();
    dir = peer.Dir();
    // Without these three checks, a server that never ran would pass the checks after the block.
    ASSERT_TRUE(PeerAcceptsConnections(port));
    ASSERT_TRUE(std::filesystem::exists(dir));
    ASSERT_FALSE(PeerProcess::LiveGroupMembers(group).empty());
  }
  // The pid of the server serves as the id of its process group, so helpers that outlive their
  // parent are found too.
  EXPECT_TRUE(PeerProcess::LiveGroupMembers(group).empty())
      << "process group " << group << " survived";
  EXPECT_FALSE(PeerAcceptsConnections(port));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(PeerLifecycleTest, StopsEveryServerWithItsChildren) {
  // One missing server skips the whole test, including the servers that are installed.
  SKIP_IF_MISSING(NginxPeer);
  SKIP_IF_MISSING(SquidPeer);
  SKIP_IF_MISSING(TinyproxyPeer);
  SKIP_IF_MISSING(MicrosocksPeer);
  SKIP_IF_MISSING(DantePeer);
  ExpectCleanStop([] { return NginxPeer(); });
  ExpectCleanStop([] { return SquidPeer({.auth = true}); });  // auth helpers are children too
  ExpectCleanStop([] { return TinyproxyPeer(); });
  ExpectCleanStop([] { return MicrosocksPeer(); });
  ExpectCleanStop([] { return DantePeer(); });  // forks a dozen children
}

TEST(PeerLifecycleTest, FixturesRunSideBySideOnTheirOwnPorts) {
  SKIP_IF_MISSING(MicrosocksPeer);
  // Both are alive at the same time, so a shared port or directory would show.
  MicrosocksPeer a, b;
  EXPECT_NE(a.Port(), b.Port());
  EXPECT_NE(a.Dir(), b.Dir());
}

// Another program takes the port between PeerFreePort() and the server's bind,
// once: the fixture must come up on another port.
struct RacedMicrosocks : PeerServer {
  RacedMicrosocks() : PeerServer("raced", "/usr/bin/microsocks") {
    // The callback gets the candidate port and returns the command line. The members below are
    // already initialised when the constructor body runs, so it may use them.
    Start([this](int port) {
      // On the first call the port is occupied before microsocks is launched, so its bind fails.
      // On a later call thief is already valid and the new port stays free.
      if (!thief.Valid()) {
        thief = Listen(port);
        stolen = port;
      }
      return std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                      std::to_string(port)};
    });
  }
  static TUniqueFd Listen(int port) {
    TUniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd.Get(), 4), 0);
    return fd;
  }
  // Keeps listening as long as the object lives, so the test can still ask who owns the stolen
  // port.
  TUniqueFd thief;
  int stolen = 0;
};

TEST(PeerLifecycleTest, MovesToAnotherPortWhenItsPortIsTaken) {
  SKIP_IF_MISSING(MicrosocksPeer);
  RacedMicrosocks socks;
  EXPECT_NE(socks.Port(), socks.stolen);
  // Having a different number is not enough: the new port must belong to the started server, while
  // the old one is still held by the test process.
  EXPECT_EQ(PeerListenerOwner(socks.Pid(), socks.Port()), PeerListener::kOurs);
  EXPECT_EQ(PeerListenerOwner(socks.Pid(), socks.stolen), PeerListener::kSomeoneElses);
}

// A server that cannot start reports why, with its log; a missing one says so.
struct MisconfiguredNginx : PeerServer {
  // The configuration file is never created, so nginx exits with an error naming it. "-e stderr"
  // sends that message to standard error rather than to a log file.
  MisconfiguredNginx() : PeerServer("broken", "/usr/sbin/nginx") {
    Start([this](int) {
      return std::vector<std::string>{
          "/usr/sbin/nginx", "-p", Dir().string(), "-c", (Dir() / "missing.conf").string(), "-e",
          "stderr"};
    });
  }
};

struct AbsentServer : PeerServer {
  // Does not call Start, so the exception the test expects has to come from the base constructor.
  AbsentServer() : PeerServer("absent", "/nonexistent/brindle-server") {}
};

TEST(PeerLifecycleTest, FailureToStartThrowsWithTheLog) {
  SKIP_IF_MISSING(NginxPeer);
  try {
    MisconfiguredNginx broken;
    // Reached only if the constructor did not throw; FAIL then records the failure and leaves the
    // test.
    FAIL() << "started without a configuration";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("did not start"), std::string::npos) << what;
    // The file name comes from nginx's own message, which shows that the exception carries the
    // server's output.
    EXPECT_NE(what.find("missing.conf"), std::string::npos) << what;
  }
  EXPECT_THROW(AbsentServer(), PeerUnavailable);
}

}  // namespace
