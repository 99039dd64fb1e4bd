// Servers that misbehave on purpose, as one table. Each row runs twice, against a server
// playing the same script: once in this process with THttpCli (the number OnRequestDone
// carries, the reason, no descriptor left open, resident memory flat) and once through the
// command line (its exit status and the reason it prints). Every row must end by itself:
// with a verdict, or at one of the small timeouts it sets.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "http/HttpProt.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "platform/SocketLibrary.h"
#include "support/PeerTempDir.h"
#include "support/ProcessUsage.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocksServer.h"

using support::ReplyStep;
using support::ScriptedReply;
using support::SocksStep;

namespace {

using support::OpenDescriptors;
using support::ResidentKiB;

enum class Route { Direct, Proxy, Socks, Tls };

ReplyStep Step(ReplyStep::Kind What, std::string Bytes = {}, std::uint64_t Count = 0) {
  ReplyStep S;
  S.What = What;
  S.Bytes = std::move(Bytes);
  S.Count = Count;
  return S;
}

// Reads the request, then plays Steps.
ScriptedReply Reply(std::vector<ReplyStep> Steps, bool ReadRequest = true) {
  ScriptedReply R;
  R.Steps = std::move(Steps);
  R.ReadRequest = ReadRequest;
  R.KeepBody = false;
  return R;
}

ScriptedReply Canned(const std::string& Bytes) {
  return Reply({Step(ReplyStep::Kind::Send, Bytes)});
}

// Sends Bytes, then resets the connection.
ScriptedReply ResetAfter(const std::string& Bytes, bool ReadRequest = true) {
  std::vector<ReplyStep> Steps;
  if (!Bytes.empty()) Steps.push_back(Step(ReplyStep::Kind::Send, Bytes));
  Steps.push_back(Step(ReplyStep::Kind::Reset));
  return Reply(std::move(Steps), ReadRequest);
}

// Never answers; waits for the client to go.
ScriptedReply Silent(bool ReadRequest = true) {
  ScriptedReply R = Reply({Step(ReplyStep::Kind::AwaitClose)}, ReadRequest);
  R.CloseAfter = false;
  return R;
}

ScriptedReply OneBytePerSecond() {
  return Reply(
      {Step(ReplyStep::Kind::Trickle,
            "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 't'), 1000)});
}

constexpr std::uint64_t kEndlessBody = (std::uint64_t{5} << 30) + 12345;  // past 4 GiB

struct Timeouts {
  std::uint32_t Connect = 0, Idle = 0, Max = 0;
};

struct HostileCase {
  const char* Name;
  THttpRequest Kind;
  Route Via;
  ScriptedReply Script;  // the HTTP server's (or the proxy's) reply; unused for Socks
  std::vector<SocksStep> SocksScript;
  Timeouts Limits;
  int Error;                   // what OnRequestDone carries
  std::string Reason;          // ReasonPhrase ("" for a success)
  int Exit;                    // the command line's exit status
  std::int64_t Received = -1;  // body bytes the client counted, when checked
  // The command line's own limits when they differ (an endless body is cut by --max-time
  // there instead of filling the disk), with the reason and status they give.
  Timeouts CliLimits{};
  std::string CliReason{};
  int CliExit = -1;
  std::size_t UploadBytes = 3;
  // The engine's StatusCode after a request that ended without a failure of its own.
  std::int32_t Status = 200;
};

const std::string kResetReason = platform::WinsockErrorText(10054) + " (Error #10054)";
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
// C0 controls, a raw C1 byte in a line that is not UTF-8, and a C1 character in UTF-8.
const std::string kEscapes =
    "HTTP/1.0 200 OK\r\nX-Evil: \x1b]0;owned\x07\x1b[2J\r\nX-Raw: \x9b"
    "31m\xe9\r\nX-Utf8: \xc2\x9b"
    "2J\xc3\xa9\r\nContent-Length: 2\r\n\r\nok";

std::string EndlessHeader() {
  return "HTTP/1.0 200 OK\r\n";
}

// An answer whose header (status line, fields, line ends and the empty line that ends it)
// is Size bytes long, followed by the body "ok".
std::string HeaderOfSize(std::size_t Size) {
  std::string Header = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n";
  // "X-Fill: " and at least one byte of filling: 11 bytes with the line end.
  auto Fill = [&Header](std::size_t Length) {
    Header += "X-Fill: " + std::string(Length - 10, 'f') + "\r\n";
  };
  constexpr std::size_t kLine = 4096;
  const std::size_t Rest = Size - Header.size() - 2;
  Fill(11 + (Rest - 11) % kLine);
  while (Header.size() + 2 < Size) Fill(kLine);
  return Header + "\r\n" + "ok";
}

// The SOCKS 5 client's greeting and its connect request for 127.0.0.1:9 (the rows' URL).
std::string SocksGreeting() {
  return support::Bytes({5, 1, 0});
}
std::string SocksRequest() {
  return support::Bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + support::Bytes({0, 9});
}

std::vector<HostileCase> Cases() {
  using K = ReplyStep::Kind;
  std::vector<HostileCase> C;
  // Endless and oversized answers.
  C.push_back({"EndlessHeader",
               rqGet,
               Route::Direct,
               Reply({Step(K::Send, EndlessHeader()),
                      Step(K::Repeat, "X-Flood: 0123456789\r\n", std::uint64_t{1} << 32)}),
               {},
               {},
               8,
               "Header too large",
               7});
  C.push_back({"EndlessHeaderLine",
               rqGet,
               Route::Direct,
               Reply({Step(K::Send, EndlessHeader() + "X-Long: "),
                      Step(K::Repeat, "abcdefgh", std::uint64_t{1} << 32)}),
               {},
               {},
               4,
               "HTTP line too long",
               7});
  {
    HostileCase E{"EndlessBodyIsCountedNotStored",
                  rqGet,
                  Route::Direct,
                  Reply({Step(K::Send, "HTTP/1.0 200 OK\r\n\r\n"),
                         Step(K::Repeat, "0123456789abcdef", kEndlessBody)}),
                  {},
                  {},
                  0,
                  "",
                  0,
                  static_cast<std::int64_t>(kEndlessBody)};
    E.CliLimits = {0, 0, 2};
    E.CliReason = "Maximum time of 2 s reached";
    E.CliExit = 4;
    C.push_back(E);
  }
  // Content-Length conflicts and lies.
  C.push_back({"ContentLengthConflict",
               rqGet,
               Route::Direct,
               Canned("HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"),
               {},
               {},
               9,
               "Invalid Content-Length: 1 and 2",
               7});
  C.push_back({"ContentLengthNegative",
               rqGet,
               Route::Direct,
               Canned("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nab"),
               {},
               {},
               9,
               "Invalid Content-Length: '-5'",
               7});
  C.push_back({"ContentLengthShorterThanSent",
               rqGet,
               Route::Direct,
               Canned("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nhello, and more"),
               {},
               {},
               0,
               "",
               0,
               3});
  C.push_back({"ContentLengthLongerThanSent",
               rqGet,
               Route::Direct,
               Canned("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhello"),
               {},
               {},
               7,
               "Connection closed after 5 of 10 bytes",
               7});
  // Closed early, and a broken framing.
  C.push_back({"ClosedBeforeAnyResponse",
               rqGet,
               Route::Direct,
               Canned(""),
               {},
               {},
               5,
               "Connection closed before any response",
               7});
  C.push_back({"ClosedInsideTheHeader",
               rqGet,
               Route::Direct,
               Canned("HTTP/1.0 200 OK\r\nServer: x\r\n"),
               {},
               {},
               6,
               "Connection closed before the end of the response header",
               7});
  C.push_back({"ChunkSizeNotHex",
               rqGet,
               Route::Direct,
               Canned("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nnope\r\n"),
               {},
               {},
               9,
               "Malformed chunk size",
               7});
  // A reset at every phase, for GET and PUT.
  for (const THttpRequest Kind : {rqGet, rqPut}) {
    const bool Get = Kind == rqGet;
    C.push_back({Get ? "GetResetAtAccept" : "PutResetAtAccept",
                 Kind,
                 Route::Direct,
                 ResetAfter("", false),
                 {},
                 {},
                 10054,
                 kResetReason,
                 4});
    C.push_back({Get ? "GetResetAfterTheRequest" : "PutResetAfterTheRequest",
                 Kind,
                 Route::Direct,
                 ResetAfter(""),
                 {},
                 {},
                 10054,
                 kResetReason,
                 4});
    C.push_back({Get ? "GetResetInTheStatusLine" : "PutResetInTheStatusLine",
                 Kind,
                 Route::Direct,
                 ResetAfter("HTTP/1.0 20"),
                 {},
                 {},
                 10054,
                 kResetReason,
                 4});
    C.push_back({Get ? "GetResetInTheHeader" : "PutResetInTheHeader",
                 Kind,
                 Route::Direct,
                 ResetAfter("HTTP/1.0 200 OK\r\nServer: x\r\n"),
                 {},
                 {},
                 10054,
                 kResetReason,
                 4});
    C.push_back({Get ? "GetResetInTheBody" : "PutResetInTheBody",
                 Kind,
                 Route::Direct,
                 ResetAfter("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nsome"),
                 {},
                 {},
                 10054,
                 kResetReason,
                 4});
  }
  {
    HostileCase P{"PutNeverRead",
                  rqPut,
                  Route::Direct,
                  Silent(false),
                  {},
                  {0, 1, 0},
                  10060,
                  "Idle timed out: no byte received or sent for 1 s",
                  4};
    P.UploadBytes = 64 << 20;
    C.push_back(P);
  }
  // One byte per second, against each timeout: only the whole-request limit ends it.
  C.push_back({"OneBytePerSecondMaxTime",
               rqGet,
               Route::Direct,
               OneBytePerSecond(),
               {},
               {0, 0, 2},
               10060,
               "Maximum time of 2 s reached",
               4});
  C.push_back({"OneBytePerSecondIdleTimeout",
               rqGet,
               Route::Direct,
               OneBytePerSecond(),
               {},
               {0, 3, 2},
               10060,
               "Maximum time of 2 s reached",
               4});
  C.push_back({"OneBytePerSecondConnectTimeout",
               rqGet,
               Route::Direct,
               OneBytePerSecond(),
               {},
               {1, 0, 2},
               10060,
               "Maximum time of 2 s reached",
               4});
  // Silent middlemen and a stalled handshake.
  C.push_back({"SilentSocksServer",
               rqGet,
               Route::Socks,
               {},
               {SocksStep::AwaitGate()},
               {1, 0, 0},
               10060,
               "Connect timed out after 1 s",
               4});
  C.push_back({"SilentProxy",
               rqGet,
               Route::Proxy,
               Silent(),
               {},
               {1, 1, 0},
               10060,
               "Idle timed out: no byte received or sent for 1 s",
               4});
  C.push_back({"TlsHandshakeStalls",
               rqGet,
               Route::Tls,
               Silent(false),
               {},
               {1, 0, 0},
               10060,
               "Connect timed out after 1 s",
               4});
  // Status codes of more than three digits are no status codes.
  C.push_back({"StatusOfFourDigits",
               rqGet,
               Route::Direct,
               Canned("HTTP/1.0 2000 OK\r\nContent-Length: 2\r\n\r\nok"),
               {},
               {},
               10,
               "Invalid status line: '2000' is not a valid status code",
               7});
  C.push_back({"StatusOfElevenDigits",
               rqGet,
               Route::Direct,
               Canned("HTTP/1.0 99999999999 OK\r\n\r\nok"),
               {},
               {},
               10,
               "Invalid status line: '99999999999' is not a valid status code",
               7});
  // The header's byte limit at its edge, every line end counted.
  C.push_back({"HeaderOfExactlyTheLimit",
               rqGet,
               Route::Direct,
               Canned(HeaderOfSize(THttpCli::kMaxHeaderBytes)),
               {},
               {},
               0,
               "",
               0,
               2});
  C.push_back({"HeaderOneByteOverTheLimit",
               rqGet,
               Route::Direct,
               Canned(HeaderOfSize(THttpCli::kMaxHeaderBytes + 1)),
               {},
               {},
               8,
               "Header too large",
               7});
  // Answers the engine takes as they are, and the command line judges: a redirection it does
  // not follow is not the document; a 204 has no body whatever its length says; a document
  // without a header is one.
  {
    const struct {
      const char* Name;
      std::string Answer;
      std::int32_t Status;
      int Exit;
      std::int64_t Received;
    } Answers[] = {
        {"RedirectWithoutLocation", "HTTP/1.0 302 Found\r\nContent-Length: 5\r\n\r\nmoved", 302, 8,
         5},
        {"RedirectWithAnEmptyLocation", "HTTP/1.0 301 Moved\r\nLocation: \r\n\r\n", 301, 8, 0},
        {"MultipleChoices", "HTTP/1.0 300 Multiple Choices\r\n\r\n<a href=x>x</a>", 300, 8, 15},
        {"NoContentWithALength", "HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, 0, 0},
        {"DocumentWithoutHeader", "<html>ok</html>\r\n", 0, 0, 17},
    };
    for (const auto& A : Answers) {
      HostileCase H{A.Name, rqGet, Route::Direct, Canned(A.Answer), {}, {},
                    0,      "",    A.Exit,        A.Received};
      H.Status = A.Status;
      C.push_back(H);
    }
  }
  // A SOCKS server that closes the connection during the negotiation, at each step.
  {
    const std::string Closed = "The SOCKS server closed the connection during the negotiation";
    const std::vector<SocksStep> Scripts[] = {
        {SocksStep::Expect(SocksGreeting()), SocksStep::Close()},
        {SocksStep::Expect(SocksGreeting()), SocksStep::Reply(support::Bytes({5, 0})),
         SocksStep::Expect(SocksRequest()), SocksStep::Close()},
        {SocksStep::Expect(SocksGreeting()), SocksStep::Reply(support::Bytes({5, 0})),
         SocksStep::Expect(SocksRequest()), SocksStep::Reply(support::Bytes({5, 0, 0})),
         SocksStep::Close()},
    };
    const char* Names[] = {"SocksClosesBeforeChoosingAMethod", "SocksClosesBeforeItsReply",
                           "SocksClosesInsideItsReply"};
    for (std::size_t I = 0; I < std::size(Scripts); ++I)
      C.push_back({Names[I], rqGet, Route::Socks, {}, Scripts[I], {}, 15, Closed, 4});
  }
  // Terminal escapes in a header: the transfer succeeds; the console shows them escaped.
  C.push_back({"EscapesInAHeader", rqGet, Route::Direct, Canned(kEscapes), {}, {}, 0, "", 0, 2});
  return C;
}

// AddressSanitizer holds freed blocks back (256 MiB by default) before reusing them, so the
// resident size there says nothing about what the client keeps; its leak check runs instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The servers a row talks to, playing its script once.
struct Servers {
  explicit Servers(const HostileCase& Row)
      : Http(),
        Socks(Row.Via == Route::Socks
                  ? std::make_unique<support::ScriptedSocksServer>(Row.SocksScript)
                  : nullptr) {
    if (Row.Via != Route::Socks) Http.Add(Row.Script);
  }
  // Where the client is sent, and the command line's options for the route.
  std::string Url(const HostileCase& Row) const {
    switch (Row.Via) {
      case Route::Proxy: return "http://origin.test/doc";
      case Route::Socks: return "http://127.0.0.1:9/doc";
      case Route::Tls: return "https://127.0.0.1:" + Http.PortText() + "/doc";
      default: return Http.Url("/doc");
    }
  }
  std::vector<std::string> CliRoute(const HostileCase& Row) const {
    switch (Row.Via) {
      case Route::Proxy: return {"-x", "127.0.0.1:" + Http.PortText()};
      case Route::Socks: return {"--socks", "127.0.0.1:" + Socks->PortText()};
      case Route::Tls: return {"-k"};
      default: return {};
    }
  }
  support::ScriptedHttpServer Http;
  std::unique_ptr<support::ScriptedSocksServer> Socks;
};

void PrintTo(const HostileCase& Row, std::ostream* Out) {
  *Out << Row.Name;
}

// One transfer before counting: the thread's queue, its timers and the TLS library keep
// what they open for the life of the thread, and that is not a leak of a transfer.
void WarmUp() {
  support::ScriptedHttpServer Server;
  Server.Add(Canned(kOk));
  THttpCli Client;
  Client.SetIdleTimeout(30);
  Client.SetURL(Server.Url("/warm"));
  Client.Get();
}

class HostileServerTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  PeerTempDir Dir{"brindle-hostile"};
};

TEST_P(HostileServerTest, EndsPromptlyWithItsVerdictAndLeavesNothingBehind) {
  const HostileCase& Row = GetParam();
  WarmUp();
  platform::TMemoryStream Upload;  // before the first count: its bytes are the test's own
  Upload.SetSize(static_cast<std::int64_t>(Row.UploadBytes));
  std::memset(Upload.Data(), 'u', Row.UploadBytes);
  const int FdsBefore = OpenDescriptors();
  const std::int64_t RssBefore = ResidentKiB();
  {
    Servers Peer(Row);
    THttpCli Client;
    int Done = 0;
    std::uint16_t Error = 0;
    std::int64_t Counted = 0;
    Client.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t E) {
      ++Done;
      Error = E;
    };
    Client.OnDocData = [&](THttpCli*, const void*, std::int32_t Len) { Counted += Len; };
    Client.SetUploadStream(&Upload);
    Client.SetURL(Peer.Url(Row));
    if (Row.Via == Route::Proxy) {
      Client.SetProxy("127.0.0.1");
      Client.SetProxyPort(Peer.Http.PortText());
    } else if (Row.Via == Route::Socks) {
      Client.SetSocksServer("127.0.0.1");
      Client.SetSocksPort(Peer.Socks->PortText());
    } else if (Row.Via == Route::Tls) {
      Client.SetTlsInsecure(true);
    }
    Client.SetConnectTimeout(Row.Limits.Connect);
    Client.SetIdleTimeout(Row.Limits.Idle);
    Client.SetMaxTime(Row.Limits.Max);
    try {
      if (Row.Kind == rqPut)
        Client.Put();
      else
        Client.Get();
    } catch (const EHttpException&) {
    }
    EXPECT_EQ(Done, 1);
    EXPECT_EQ(Error, Row.Error);
    if (Row.Error != 0) {
      EXPECT_EQ(Client.StatusCode(), 404);
      EXPECT_EQ(Client.ReasonPhrase(), Row.Reason);
    } else {
      EXPECT_EQ(Client.StatusCode(), Row.Status);
    }
    if (Row.Received >= 0) {
      EXPECT_EQ(Counted, Row.Received);
      EXPECT_EQ(Client.BytesReceived(), Row.Received);
    }
  }
  // The servers are gone too, so every descriptor of the exchange is closed by now.
  EXPECT_EQ(OpenDescriptors(), FdsBefore);
  // Whatever the server sent was handed on, not kept: a row that floods (gigabytes of
  // header or body) would show here. 16 MiB leaves room for the allocator's own caches
  // and the TLS library's first use.
  if (!kAddressSanitizer) {
    EXPECT_LT(ResidentKiB() - RssBefore, 16 * 1024);
  }
}

TEST_P(HostileServerTest, TheCommandLineExitsWithItsStatus) {
  const HostileCase& Row = GetParam();
  if (!std::filesystem::exists(BrindlewickProgram()))
    GTEST_SKIP() << "the program is not built (" << BrindlewickProgram() << ")";
  Servers Peer(Row);
  const Timeouts Limits = Row.CliExit >= 0 ? Row.CliLimits : Row.Limits;
  const std::string Local = (Dir.Path() / "local.bin").string();
  std::vector<std::string> Args;
  if (Row.Kind == rqPut) {
    {
      std::ofstream Out(Local, std::ios::binary);
      Out << std::string(Row.UploadBytes, 'u');
    }
    Args = {"put", Peer.Url(Row), Local};
  } else {
    Args = {"get", Peer.Url(Row), Local};
  }
  for (const std::string& A : Peer.CliRoute(Row)) Args.push_back(A);
  Args.insert(Args.end(), {"--connect-timeout", std::to_string(Limits.Connect), "--idle-timeout",
                           std::to_string(Limits.Idle), "--max-time", std::to_string(Limits.Max)});
  const CliOutcome Outcome =
      RunCli(Args, {"HOME=" + Dir.Path().string(), "XDG_CONFIG_HOME=" + Dir.Path().string()},
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  const int Exit = Row.CliExit >= 0 ? Row.CliExit : Row.Exit;
  const std::string Reason = Row.CliExit >= 0 ? Row.CliReason : Row.Reason;
  EXPECT_EQ(Outcome.Status, Exit) << Outcome.Err;
  if (!Reason.empty()) {
    EXPECT_NE(Outcome.Err.find("ReasonPhrase = " + Reason + "\n"), std::string::npos)
        << Outcome.Err;
  }
  // Nothing that came from the server reaches the console as a raw control sequence.
  for (const char Control : {'\x1b', '\x9b'}) {
    EXPECT_EQ(Outcome.Err.find(Control), std::string::npos) << Outcome.Err;
    EXPECT_EQ(Outcome.Out.find(Control), std::string::npos) << Outcome.Out;
  }
  if (std::string(Row.Name) == "EscapesInAHeader") {
    for (const char* Shown : {"hdr>X-Evil: \\x1B]0;owned\\x07\\x1B[2J\n",
                              "hdr>X-Raw: \\x9B31m\xe9\n", "hdr>X-Utf8: \\xC2\\x9B2J\xc3\xa9\n"})
      EXPECT_NE(Outcome.Err.find(Shown), std::string::npos) << Shown << Outcome.Err;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileServerTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
