// The HTTP client through a SOCKS server: a scripted SOCKS server on loopback checks the
// negotiation byte for byte and then relays to a scripted HTTP server, so that both
// protocols and the client's events are seen whole. A failed negotiation ends the request
// with the SOCKS error; nothing waits for a connection that will not come.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "platform/MessageQueue.h"
#include "support/HttpEvents.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocksServer.h"

namespace {

using support::Bytes;
using support::ScriptedHttpServer;
using support::ScriptedReply;
using support::ScriptedSocksServer;
using support::SocksScripts;
using support::SocksStep;
using Events = std::vector<std::string>;
using Script = std::vector<SocksStep>;

// Tied to kAuthRequest, which writes out the lengths 4 and 6 of these two strings; change one and
// the length there must follow. The name also goes into the level 4 and 4A requests, the password
// into the level 5 exchange alone.
const std::string kUser = "user";
const std::string kPassword = "secret";
// No Content-Length, so the body runs until the server closes the connection. Tests compare its
// text literally, even the one that connects without SOCKS.
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nthrough socks";

// Runs Call from the message queue, as a handler inside a blocking wait would.
void PostCall(std::function<void()> Call) {
  // The window's procedure has to know its own handle, which exists only once AllocateHWnd has
  // returned. Both sides therefore share this holder: it is filled after the call and read when
  // the message arrives.
  auto Holder = std::make_shared<platform::HWND>(0);
  *Holder = platform::AllocateHWnd(
      [Holder, Call = std::move(Call)](platform::HWND, platform::UINT, platform::WPARAM,
                                       platform::LPARAM) -> platform::LRESULT {
        platform::DeallocateHWnd(*Holder);
        Call();
        return 0;
      });
  platform::PostMessage(*Holder, platform::WM_USER, 0, 0);
}

// The port as two bytes, high byte first: 8080 is 0x1F90 and gives 1F 90.
std::string PortBytes(std::uint16_t Port) {
  return Bytes({Port >> 8, Port & 0xFF});
}

// The connect requests for 127.0.0.1:Port, the dotted address the client always sends.
std::string Request5(std::uint16_t Port) {
  return Bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + PortBytes(Port);
}
// In level 4 the port comes before the four address bytes, and the user name ends with a zero
// byte. For port 80 that is 04 01 00 50 7F 00 00 01, "user", 00.
std::string Request4(std::uint16_t Port) {
  return Bytes({4, 1}) + PortBytes(Port) + Bytes({127, 0, 0, 1}) + kUser + Bytes({0});
}
std::string Request4A(std::uint16_t Port) {
  return Bytes({4, 1}) + PortBytes(Port) + Bytes({0, 0, 0, 1}) + kUser + Bytes({0}) + "127.0.0.1" +
         Bytes({0});
}
// The user name and password message of level 5 has a version of its own, 1, not 5. Each string
// follows its length in one byte.
const std::string kAuthRequest = Bytes({1, 4}) + kUser + Bytes({6}) + kPassword;
// Granted, bound to 127.0.0.1:1080.
const std::string kGranted5 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});
// A level 4 reply is eight bytes with the result in the second: 90 grants, other codes refuse. The
// port and address behind it are left zero here.
std::string Reply4(int Code) {
  return Bytes({0, Code, 0, 0, 0, 0, 0, 0});
}

// One row drives both ends of a test: Negotiation turns it into what the server expects, UseSocks
// into the client's settings. The two must read it alike, or the server's script fails at its
// first differing byte.
struct Level {
  const char* Name;
  std::string Value;  // SocksLevel
  // Negotiation returns for levels 4 and 4A before it looks at this, so it makes a difference to
  // the script at level 5 alone.
  bool Auth;          // user name and password (level 5)
};

// What the SOCKS server expects and answers up to the grant of a connection to Port.
Script Negotiation(const Level& L, std::uint16_t Port) {
  // Levels 4 and 4A need a single exchange, since the user name travels inside the connect
  // request. Level 5 needs two, or three with a password.
  if (L.Value == "4") return {SocksStep::Expect(Request4(Port)), SocksStep::Reply(Reply4(90))};
  if (L.Value == "4A") return {SocksStep::Expect(Request4A(Port)), SocksStep::Reply(Reply4(90))};
  Script S;
  if (L.Auth) {
    // The client offers one method, 2 (user name and password), and the server picks it. The
    // credentials follow as a separate exchange, where a second byte of 0 means accepted.
    S = {SocksStep::Expect(Bytes({5, 1, 2})), SocksStep::Reply(Bytes({5, 2})),
         SocksStep::Expect(kAuthRequest), SocksStep::Reply(Bytes({1, 0}))};
  } else {
    // The one method offered is 0, no authentication, so the connect request follows directly on
    // the server's choice.
    S = {SocksStep::Expect(Bytes({5, 1, 0})), SocksStep::Reply(Bytes({5, 0}))};
  }
  // Both ways of level 5 meet here: the connect request may go out only after the method, and the
  // password if there is one, has been settled.
  S.push_back(SocksStep::Expect(Request5(Port)));
  S.push_back(SocksStep::Reply(kGranted5));
  return S;
}

// The negotiation, then the connection handed on to the HTTP server on Port.
Script Relayed(const Level& L, std::uint16_t Port) {
  Script S = Negotiation(L, Port);
  // The relay goes to the same port that the expected request names, so a client asking for
  // another destination fails the script before anything is relayed.
  S.push_back(SocksStep::Relay(Port));
  return S;
}

// GoogleTest finds this by the argument's type and prints the level's name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const Level& L, std::ostream* Out) {
  *Out << L.Name;
}

const Level kLevel5{"Level5", "5", false};
const Level kLevel5Auth{"Level5UserPassword", "5", true};
const Level kLevel4{"Level4", "4", false};
const Level kLevel4A{"Level4A", "4A", false};

// Holds an HTTP server, a client and the log of its events. Web is there even in tests whose
// request must fail, so that a count of zero connections shows that the client did not go around
// the SOCKS server. A test calls UseSocks and sets the URL before it starts the request, and may
// replace handlers after SetUp.
class HttpSocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::RecordHttpEvents(Client, Log);
    Client.OnSocksConnected = [this](TCustomWSocket*, std::uint16_t Error) {
      Log.Events.Record("SocksConnected(", Error, ")");
    };
    Client.OnSocksError = [this](TCustomWSocket*, std::int32_t Error, const std::string& Msg) {
      Log.Events.Record("SocksError(", Error, ",", Msg, ")");
    };
    // Assigned after RecordHttpEvents, because an event holds one handler and the later one wins.
    // It must therefore count and record the event itself, besides keeping the error number for
    // DoneError.
    Client.OnRequestDone = [this](THttpCli*, THttpRequest Kind, std::uint16_t Error) {
      ++Log.RequestDone;
      DoneError = Error;
      Log.Events.Record("RequestDone(", support::HttpRequestName(Kind), ",", Error, ")");
    };
  }

  // Sets every SOCKS property, also those the level does not need, so that a client used for
  // several cases in a row carries nothing over from the one before. The password is emptied when
  // L.Auth is false; the user name stays, as levels 4 and 4A send it.
  void UseSocks(std::uint16_t Port, const Level& L) {
    Client.SetSocksServer("127.0.0.1");
    Client.SetSocksPort(std::to_string(Port));
    Client.SetSocksLevel(L.Value);
    Client.SetSocksUsercode(kUser);
    Client.SetSocksPassword(L.Auth ? kPassword : std::string());
    Client.SetSocksAuthentication(L.Auth ? socksAuthenticateUsercode : socksNoAuthentication);
  }

  int GetCode(std::string* Message = nullptr) { return support::GetCode(Client, Message); }

  ScriptedHttpServer Web;
  THttpCli Client;
  support::HttpEventLog Log;
  // Errors arrive as unsigned 16-bit numbers, so -1 can only mean that no RequestDone has come
  // yet.
  int DoneError = -1;
};

// --- Through each level -------------------------------------------------------------------

class HttpSocksLevelTest : public HttpSocksTest, public ::testing::WithParamInterface<Level> {};

TEST_P(HttpSocksLevelTest, GetGoesThroughTheSocksServer) {
  const Level& L = GetParam();
  Web.Add(ScriptedReply::Canned(kOk));
  ScriptedSocksServer Socks(Relayed(L, Web.Port()));
  UseSocks(Socks.Port(), L);
  Client.SetURL(Web.Url("/dir/doc.txt"));

  EXPECT_EQ(GetCode(), 0) << Client.ReasonPhrase();
  EXPECT_EQ(Socks.Failure(), "");
  // The relay is the script's last step, so whether the script is done is asked only after waiting
  // for the client to close.
  EXPECT_TRUE(Socks.AwaitClientClosed());
  EXPECT_TRUE(Socks.ScriptDone());
  EXPECT_EQ(Log.Body, "through socks");
  EXPECT_EQ(Client.StatusCode(), 200);
  EXPECT_EQ(DoneError, 0);
  ASSERT_EQ(Web.Requests().size(), 1u);
  // The path alone, without scheme and host: a SOCKS server passes bytes through and is no HTTP
  // proxy, so the request reads as on a direct connection.
  EXPECT_EQ(Web.Requests()[0].RequestLine(), "GET /dir/doc.txt HTTP/1.0");
  // The TCP connection to the SOCKS server is reported before the session, once.
  const Events& E = Log.Events.Events();
  EXPECT_EQ(Log.Events.Count("SocksConnected(0)"), 1u);
  const auto Socks0 = std::find(E.begin(), E.end(), "SocksConnected(0)");
  const auto Session = std::find(E.begin(), E.end(), "SessionConnected");
  EXPECT_LT(Socks0, Session);
  // The settings are the client's: the socket's own were cleared by its close.
  EXPECT_EQ(Client.SocksServer(), "127.0.0.1");
  EXPECT_EQ(Client.SocksLevel(), L.Value);
}

// The level's name becomes the end of the test's name. GoogleTest wants these unique and without
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Levels, HttpSocksLevelTest,
                         ::testing::Values(kLevel5, kLevel5Auth, kLevel4, kLevel4A),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(HttpSocksTest, EventsOfAGetThroughSocks5InOrder) {
  Web.Add(ScriptedReply::Canned(kOk));
  ScriptedSocksServer Socks(Relayed(kLevel5, Web.Port()));
  UseSocks(Socks.Port(), kLevel5);
  Client.SetURL(Web.Url("/a"));
  Client.Get();
  // How many DocData events there are depends on how the bytes happen to arrive, so the comparison
  // uses the folded list. The state stays hsConnecting during the whole negotiation: hsConnected
  // and SessionConnected come after the grant, not with the TCP connection to the SOCKS server.
  EXPECT_EQ(support::FoldData(Log.Events.Events()),
            (Events{"StateChange(hsStarting)",
                    "StateChange(hsResolving)",
                    "StateChange(hsConnecting)",
                    "SocksConnected(0)",
                    "StateChange(hsConnected)",
                    "SessionConnected",
                    "StateChange(hsAwaitingHeader)",
                    "RequestHeaderBegin",
                    "Command(GET /a HTTP/1.0)",
                    "Command(Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*)",
                    "Command(User-Agent: Mozilla/3.0 (compatible))",
                    "Command(Host: 127.0.0.1:" + Web.PortText() + ")",
                    "RequestHeaderEnd",
                    "Command()",
                    "HeaderBegin",
                    "HeaderData(HTTP/1.0 200 OK)",
                    "HeaderData(Content-Type: text/plain)",
                    "StateChange(hsReceivingBody)",
                    "HeaderEnd",
                    "DocBegin",
                    "DocData*",
                    "DocEnd",
                    "StateChange(hsIdle)",
                    "RequestDone(rqGet,0)"}));
}

// The grant and the whole answer arrive in one piece, before the request has even gone
// out: the bytes held behind the SOCKS 5 reply reach the client first, in order.
TEST_F(HttpSocksTest, AnswerBehindTheSocks5ReplyInTheSameReadIsDelivered) {
  // Nothing has to listen on this port. The script has no relay step; the SOCKS server plays the
  // web server's answer itself, right behind its grant.
  const std::uint16_t Port = 8080;
  ScriptedSocksServer Socks({SocksStep::Expect(Bytes({5, 1, 0})), SocksStep::Reply(Bytes({5, 0})),
                             SocksStep::Expect(Request5(Port)), SocksStep::Reply(kGranted5 + kOk),
                             SocksStep::Close()});
  UseSocks(Socks.Port(), kLevel5);
  Client.SetURL("http://127.0.0.1:8080/early");
  EXPECT_EQ(GetCode(), 0) << Client.ReasonPhrase();
  EXPECT_EQ(Socks.Failure(), "");
  EXPECT_EQ(Client.StatusCode(), 200);
  EXPECT_EQ(Log.Body, "through socks");
  // What the server received is searched only after the client has closed, when no further bytes
  // of the request can be on their way.
  ASSERT_TRUE(Socks.AwaitClientClosed());
  // The request still went out, behind the negotiation.
  EXPECT_NE(Socks.Received().find("GET /early HTTP/1.0\r\n"), std::string::npos);
}

TEST_F(HttpSocksTest, UploadGoesThroughTheSocksServer) {
  ScriptedReply Reply = ScriptedReply::Canned("HTTP/1.0 201 Created\r\n\r\nstored");
  // The server checks the upload against the same pattern that fills Body below, and the test then
  // reads just the length and the verdict, so the body itself need not be kept.
  Reply.CheckPatternBody = true;
  Reply.KeepBody = false;
  Web.Add(Reply);
  ScriptedSocksServer Socks(Relayed(kLevel5Auth, Web.Port()));
  UseSocks(Socks.Port(), kLevel5Auth);
  platform::TMemoryStream Upload;
  const std::uint64_t Size = 300000;
  const std::string Body = support::PatternBytes(Size);
  Upload.WriteBuffer(Body.data(), static_cast<std::int64_t>(Body.size()));
  // Writing left the position at the end of the stream; without going back to the start there
  // would be nothing left to upload.
  Upload.SetPosition(0);
  Client.SetUploadStream(&Upload);
  Client.SetURL(Web.Url("/up"));
  Client.Put();
  EXPECT_EQ(Socks.Failure(), "");
  EXPECT_EQ(Client.StatusCode(), 201);
  ASSERT_EQ(Web.Requests().size(), 1u);
  EXPECT_EQ(Web.Requests()[0].BodyLength, Size);
  EXPECT_TRUE(Web.Requests()[0].BodyMatches);
  EXPECT_EQ(Log.Body, "stored");
}

// --- Relocation ---------------------------------------------------------------------------

class HttpSocksRelocationTest : public HttpSocksTest,
                                public ::testing::WithParamInterface<Level> {};

// The socket forgets its SOCKS server, port and level at every close: the connection to
// the relocation's target must be set up through the SOCKS server all over again.
TEST_P(HttpSocksRelocationTest, RelocationToAnotherServerGoesThroughTheSocksServerToo) {
  const Level& L = GetParam();
  ScriptedHttpServer Other;
  Other.Add(ScriptedReply::Canned(kOk));
  Web.Add(
      ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: " + Other.Url("/moved") + "\r\n\r\n"));
  // Two scripts, one for each connection in turn. They expect different ports, so a client that
  // asked for the first server again after the relocation would fail the second script.
  ScriptedSocksServer Socks(SocksScripts{{Relayed(L, Web.Port()), Relayed(L, Other.Port())}});
  UseSocks(Socks.Port(), L);
  Client.SetURL(Web.Url("/first"));

  EXPECT_EQ(GetCode(), 0) << Client.ReasonPhrase();
  EXPECT_EQ(Socks.Failure(), "");
  EXPECT_EQ(Socks.Connections(), 2);
  EXPECT_TRUE(Socks.AwaitClientClosed());
  EXPECT_TRUE(Socks.ScriptDone());
  EXPECT_EQ(Log.Body, "through socks");
  EXPECT_EQ(Client.StatusCode(), 200);
  ASSERT_EQ(Other.Requests().size(), 1u);
  EXPECT_EQ(Other.Requests()[0].RequestLine(), "GET /moved HTTP/1.0");
  EXPECT_EQ(Log.Events.Count("SocksConnected(0)"), 2u);
  // Two connections, but one request: the relocation is followed inside the same Get, which
  // reports its end once.
  EXPECT_EQ(Log.RequestDone, 1);
}

INSTANTIATE_TEST_SUITE_P(Levels, HttpSocksRelocationTest,
                         ::testing::Values(kLevel4, kLevel4A, kLevel5Auth),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// --- Failures -----------------------------------------------------------------------------

struct FailureCase {
  const char* Name;
  Level L;
  Script Steps;  // played by the SOCKS server for a destination on port 80
  int Number;
  // The bare text, as OnSocksError gets it. The reason phrase wraps it: number 20008 with
  // "connection refused" becomes "SOCKS: connection refused (Error #20008)".
  std::string Text;
};

void PrintTo(const FailureCase& C, std::ostream* Out) {
  *Out << C.Name;
}

class HttpSocksFailureTest : public HttpSocksTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HttpSocksFailureTest, NegotiationFailureEndsTheRequestWithTheSocksError) {
  const FailureCase& C = GetParam();
  ScriptedSocksServer Socks(C.Steps);
  UseSocks(Socks.Port(), C.L);
  // Without a port in the URL the client asks for port 80, which is the one the scripts of the
  // cases expect.
  Client.SetURL("http://127.0.0.1/never");

  std::string Message;
  // A request that never reached a web server still ends with a status: 404, with the SOCKS error
  // as its reason phrase. The real number is found in RequestDone.
  EXPECT_EQ(GetCode(&Message), 404);
  const std::string N = std::to_string(C.Number);
  const std::string Reason = "SOCKS: " + C.Text + " (Error #" + N + ")";
  EXPECT_EQ(Message, Reason);
  EXPECT_EQ(Client.ReasonPhrase(), Reason);
  EXPECT_EQ(Client.StatusCode(), 404);
  EXPECT_EQ(DoneError, C.Number);
  EXPECT_EQ(Log.RequestDone, 1);
  EXPECT_EQ(Socks.Failure(), "");
  // The whole list is compared, so it also shows what must not happen: no SessionConnected, no
  // hsConnected and no request header. SocksConnected still carries 0, because the TCP connection
  // to the SOCKS server did succeed.
  EXPECT_EQ(Log.Events.Events(), (Events{"StateChange(hsStarting)", "StateChange(hsResolving)",
                                         "StateChange(hsConnecting)", "SocksConnected(0)",
                                         "SocksError(" + N + "," + C.Text + ")",
                                         "StateChange(hsIdle)", "RequestDone(rqGet," + N + ")"}));
  EXPECT_TRUE(Socks.AwaitClientClosed());
  EXPECT_EQ(Client.State(), hsIdle);
}

// Version 5, the number of methods offered (1), then the method: 0 for none, 2 for user name and
// password.
const std::string kGreeting0 = Bytes({5, 1, 0});
const std::string kGreeting2 = Bytes({5, 1, 2});

// The scripts stop at the byte that decides. Level5RuleSet sends two bytes of a reply that is
// normally ten long, and the client must fail on the code 2 without waiting for the rest. The
// method 0xFF means that none offered is acceptable. Code 94 lies beyond the level 4 codes 90 to
// 93, so its text carries the number itself.
INSTANTIATE_TEST_SUITE_P(
    Replies, HttpSocksFailureTest,
    ::testing::Values(
        FailureCase{"Level5Refused",
                    kLevel5,
                    {SocksStep::Expect(kGreeting0), SocksStep::Reply(Bytes({5, 0})),
                     SocksStep::Expect(Request5(80)),
                     SocksStep::Reply(Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}))},
                    20008,
                    "connection refused"},
        FailureCase{"Level5RuleSet",
                    kLevel5,
                    {SocksStep::Expect(kGreeting0), SocksStep::Reply(Bytes({5, 0})),
                     SocksStep::Expect(Request5(80)), SocksStep::Reply(Bytes({5, 2}))},
                    20005,
                    "connection not allowed by ruleset"},
        FailureCase{"Level5NoAcceptableMethod",
                    kLevel5,
                    {SocksStep::Expect(kGreeting0), SocksStep::Reply(Bytes({5, 0xFF}))},
                    20003,
                    "authentification method not acceptable"},
        FailureCase{"Level5WrongPassword",
                    kLevel5Auth,
                    {SocksStep::Expect(kGreeting2), SocksStep::Reply(Bytes({5, 2})),
                     SocksStep::Expect(kAuthRequest), SocksStep::Reply(Bytes({1, 1}))},
                    20015,
                    "socks authentication failed"},
        FailureCase{"Level5WrongVersion",
                    kLevel5,
                    {SocksStep::Expect(kGreeting0), SocksStep::Reply(Bytes({4, 0}))},
                    20002,
                    "socks version error"},
        FailureCase{"Level4Rejected",
                    kLevel4,
                    {SocksStep::Expect(Request4(80)), SocksStep::Reply(Reply4(91))},
                    20016,
                    "request rejected or failed"},
        FailureCase{"Level4AUnassigned",
                    kLevel4A,
                    {SocksStep::Expect(Request4A(80)), SocksStep::Reply(Reply4(94))},
                    20012,
                    "unassigned error #94"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(HttpSocksTest, WrongPasswordIsNeverInTheMessages) {
  ScriptedSocksServer Socks({SocksStep::Expect(kGreeting2), SocksStep::Reply(Bytes({5, 2})),
                             SocksStep::Expect(kAuthRequest), SocksStep::Reply(Bytes({1, 1}))});
  UseSocks(Socks.Port(), kLevel5Auth);
  Client.SetURL("http://127.0.0.1/never");
  std::string Message;
  EXPECT_EQ(GetCode(&Message), 404);
  EXPECT_EQ(Message.find(kPassword), std::string::npos);
  // The events include the text given to OnSocksError, so both ways in which an error reaches the
  // application are searched.
  for (const std::string& E : Log.Events.Events())
    EXPECT_EQ(E.find(kPassword), std::string::npos) << E;
}

TEST_F(HttpSocksTest, SocksServerUnreachableEndsTheRequestWithTheConnectError) {
  support::RefusingPort Refusing;
  UseSocks(Refusing.Port(), kLevel5);
  Client.SetURL(Web.Url("/never"));
  std::string Message;
  EXPECT_EQ(GetCode(&Message), 404);
  // No "SOCKS: " in front: 10061 is the refused TCP connection, an ordinary socket error from
  // before any negotiation. For the same reason the list below has SocksConnected with the error
  // and no SocksError.
  const std::string Reason = WinsockErrorText(10061) + " (Error #10061)";
  EXPECT_EQ(Message, Reason);
  EXPECT_EQ(DoneError, 10061);
  EXPECT_EQ(Log.Events.Events(), (Events{"StateChange(hsStarting)", "StateChange(hsResolving)",
                                         "StateChange(hsConnecting)", "SocksConnected(10061)",
                                         "StateChange(hsIdle)", "RequestDone(rqGet,10061)"}));
  EXPECT_EQ(Web.Connections(), 0);
}

TEST_F(HttpSocksTest, SocksServerClosingDuringTheNegotiationEndsTheRequest) {
  ScriptedSocksServer Socks({SocksStep::Expect(kGreeting0), SocksStep::Close()});
  UseSocks(Socks.Port(), kLevel5);
  Client.SetURL("http://127.0.0.1/never");
  EXPECT_EQ(GetCode(), 404);
  EXPECT_EQ(Client.StatusCode(), 404);
  EXPECT_EQ(Log.RequestDone, 1);
  // The error number is left open here. What counts is that the request ends, once, and that a
  // half-finished negotiation is never taken for a session.
  EXPECT_FALSE(Log.Events.Has("SessionConnected"));
}

TEST_F(HttpSocksTest, SocksPortThatCannotBeResolvedRefusesTheConnect) {
  UseSocks(1080, kLevel5);
  // Replaces the numeric port that UseSocks has just set, so the order of these two calls matters.
  Client.SetSocksPort("no-such-service-here");
  Client.SetURL(Web.Url("/never"));
  std::string Message;
  EXPECT_EQ(GetCode(&Message), 404);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(Message.rfind("can't connect: ", 0), 0u) << Message;
  EXPECT_EQ(Log.RequestDone, 1);
  EXPECT_EQ(Web.Connections(), 0);
}

// The cases share one client and differ in their error numbers, so a DoneError left over from the
// case before would not pass for the new one. These refusals come before any connection, hence
// "can't connect: " in front of the plain socket error text.
TEST_F(HttpSocksTest, RefusalsOfConnectKeepTheirErrorNumberAndText) {
  const struct {
    const char* Name;
    std::function<void(THttpCli&)> Set;
    int Error;
  } Cases[] = {
      {"SOCKS server name not found", [](THttpCli& C) { C.SetSocksServer("no-such-host.invalid"); },
       11001},
      {"SOCKS port out of range", [](THttpCli& C) { C.SetSocksPort("99999"); }, 10022},
      {"user name and password too long",
       [](THttpCli& C) {
         C.SetSocksAuthentication(socksAuthenticateUsercode);
         // A length in the password message is one byte, so 255 is the most it can state; 300
         // characters cannot be sent at all.
         C.SetSocksUsercode(std::string(300, 'u'));
         C.SetSocksPassword(std::string(300, 'p'));
       },
       10040},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    UseSocks(1080, kLevel5);
    // Applied after UseSocks, which first restores what the previous case had spoiled; the other
    // way round the bad setting would be overwritten.
    C.Set(Client);
    Client.SetURL(Web.Url("/never"));
    std::string Message;
    EXPECT_EQ(GetCode(&Message), 404);
    EXPECT_EQ(Message, "can't connect: " + WinsockErrorText(C.Error) + " (Error #" +
                           std::to_string(C.Error) + ")");
    EXPECT_EQ(DoneError, C.Error);
    EXPECT_EQ(Web.Connections(), 0);
  }
}

TEST_F(HttpSocksTest, AbortWhileTheSocksServerHoldsItsReplyEndsAtOnce) {
  ScriptedSocksServer Socks({SocksStep::Expect(kGreeting0), SocksStep::AwaitGate()});
  UseSocks(Socks.Port(), kLevel5);
  Client.SetURL("http://127.0.0.1/never");
  // From the queue, once the greeting has gone out and the client waits for the answer.
  Client.OnSocksConnected = [this](TCustomWSocket*, std::uint16_t) {
    // Posted rather than called here, so that Abort does not run inside the socket's own connect
    // event but later, from the message loop of the blocking Get.
    PostCall([this] { Client.Abort(); });
  };
  std::string Message;
  EXPECT_EQ(GetCode(&Message), 404);
  EXPECT_EQ(Message, "Connection aborted on request");
  EXPECT_EQ(DoneError, 3);
  EXPECT_EQ(Log.RequestDone, 1);
  // Opened only after Get has returned: the server was silent until then, so it was the abort, not
  // a reply, that ended the request. The server can now go on and notice the client's close.
  Socks.OpenGate();
  EXPECT_TRUE(Socks.AwaitClientClosed());
}

// --- Settings -----------------------------------------------------------------------------

TEST_F(HttpSocksTest, InvalidLevelIsRefusedAndTheLevelKept) {
  int Reports = 0;
  Client.OnSocketError = [&](THttpCli*) { ++Reports; };
  // Lower case is accepted and stored as "4A". It must not count as an error: the single report
  // expected at the end belongs to "6".
  Client.SetSocksLevel("4a");
  EXPECT_EQ(Client.SocksLevel(), "4A");
  Client.SetSocksLevel("6");
  EXPECT_EQ(Client.SocksLevel(), "4A");
  EXPECT_EQ(Reports, 1);
}

// The server's name alone decides whether SOCKS is used; a port and a level without it change
// nothing.
TEST_F(HttpSocksTest, WithoutSocksServerTheClientConnectsDirectly) {
  Web.Add(ScriptedReply::Canned(kOk));
  Client.SetSocksPort("1080");
  Client.SetSocksLevel("4");
  Client.SetURL(Web.Url("/direct"));
  EXPECT_EQ(GetCode(), 0);
  EXPECT_EQ(Log.Body, "through socks");
  EXPECT_FALSE(Log.Events.Has("SocksConnected(0)"));
}

}  // namespace
