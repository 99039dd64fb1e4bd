// The HTTP client's request life against scripted loopback servers: the order of its
// events, refusals, failures on the way to a response, Abort, and the end of every
// request reported exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "platform/MessageQueue.h"
#include "support/HttpEvents.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocketLibrary.h"

using support::ReplyStep;
using support::ScriptedReply;
using Events = std::vector<std::string>;

namespace {

// There is no Content-Length here, so the body runs until the server closes the connection; its
// five bytes are what the tests compare with BytesReceived and Log.Body.
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";

// Runs Call from the message queue, as a handler inside a blocking wait would.
void PostCall(std::function<void()> Call) {
  // The closure needs the window's handle, which exists only once AllocateHWnd has returned. So
  // both share a holder that is filled in afterwards, and the closure's copy keeps it alive after
  // PostCall returns.
  auto Holder = std::make_shared<platform::HWND>(0);
  *Holder = platform::AllocateHWnd(
      [Holder, Call = std::move(Call)](platform::HWND, platform::UINT, platform::WPARAM,
                                       platform::LPARAM) -> platform::LRESULT {
        platform::DeallocateHWnd(*Holder);
        Call();
        return 0;
      });
  // Posting only queues the message: Call runs when something next pumps the queue, such as the
  // wait inside Get, and not before PostCall returns.
  platform::PostMessage(*Holder, platform::WM_USER, 0, 0);
}

// Server is declared ahead of Client, so it is running before the client exists and goes away
// after it.
class HttpClientTest : public ::testing::Test {
 protected:
  // The recorder takes the client's event handlers before each test body. A test that assigns its
  // own handler replaces the recorder for that event, so it must write to Log itself if it still
  // checks that entry.
  void SetUp() override { support::RecordHttpEvents(Client, Log); }

  // The tests read 0 as success and otherwise the failure's status code, with Message taking the
  // error's text. A test that expects success and needs no code calls Client.Get() directly.
  int GetCode(std::string* Message = nullptr) { return support::GetCode(Client, Message); }

  support::ScriptedHttpServer Server;
  THttpCli Client;
  support::HttpEventLog Log;
};

TEST_F(HttpClientTest, SuccessfulGetRaisesEveryEventInOrder) {
  Server.Add(ScriptedReply::Canned(kOk));
  Client.SetURL(Server.Url("/dir/file.htm"));
  Client.Get();

  // FoldData leaves one DocData* entry for the body, so the list does not depend on how many
  // blocks the five bytes came in. The empty Command() is the blank line that ends the request,
  // sent after RequestHeaderEnd. hsReceivingBody comes before HeaderEnd, and hsIdle before
  // RequestDone.
  EXPECT_EQ(support::FoldData(Log.Events.Events()),
            (Events{"StateChange(hsStarting)",
                    "StateChange(hsResolving)",
                    "StateChange(hsConnecting)",
                    "StateChange(hsConnected)",
                    "SessionConnected",
                    "StateChange(hsAwaitingHeader)",
                    "RequestHeaderBegin",
                    "Command(GET /dir/file.htm HTTP/1.0)",
                    "Command(Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*)",
                    "Command(User-Agent: Mozilla/3.0 (compatible))",
                    "Command(Host: 127.0.0.1:" + Server.PortText() + ")",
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
  EXPECT_EQ(Log.Body, "hello");
  EXPECT_EQ(Client.StatusCode(), 200);
  EXPECT_EQ(Client.ReasonPhrase(), "OK");
  EXPECT_EQ(Client.ContentType(), "text/plain");
  EXPECT_EQ(Client.DocumentName(), "file.htm");
  // Body bytes alone are counted: "hello" gives 5, although the status line and the Content-Type
  // line came over the same connection.
  EXPECT_EQ(Client.BytesReceived(), 5);
  EXPECT_EQ(Client.State(), hsIdle);
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].RequestLine(), "GET /dir/file.htm HTTP/1.0");
}

TEST_F(HttpClientTest, HeadSendsHeadAndFinishesWithoutBody) {
  // The reply announces five bytes and sends none, as HEAD replies do. A client that waited for
  // them would not finish properly; the length must still be readable afterwards.
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n"));
  Client.SetURL(Server.Url("/x"));
  Client.Head();
  EXPECT_EQ(Server.Requests().at(0).RequestLine(), "HEAD /x HTTP/1.0");
  EXPECT_EQ(Client.StatusCode(), 200);
  EXPECT_EQ(Client.ContentLength(), 5);
  EXPECT_FALSE(Log.Events.Has("DocBegin"));
  EXPECT_EQ(Log.RequestDone, 1);
}

TEST_F(HttpClientTest, SecondGetInsideTheWaitIsBusyAndTheFirstGoesOn) {
  // The header is split after its status line, so the handler below runs while the outer Get is
  // still in its wait.
  Server.Add(ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\n", "X-A: 1\r\n\r\nbody"}));
  // It stays -1 if the inner Get returns normally or the handler does not run, so the check for 1
  // also proves that the exception was raised.
  int BusyCode = -1;
  std::string BusyText;
  Client.OnHeaderBegin = [&](THttpCli* C) {
    // The exception is caught inside the handler, so it does not travel out through the outer
    // request, which has to go on to its body.
    try {
      C->Get();
    } catch (const EHttpException& E) {
      BusyCode = E.ErrorCode();
      BusyText = E.what();
    }
  };
  Client.SetURL(Server.Url("/"));
  Client.Get();
  EXPECT_EQ(BusyCode, 1);
  EXPECT_EQ(BusyText, "HTTP component is busy");
  EXPECT_EQ(Client.StatusCode(), 200);
  EXPECT_EQ(Log.Body, "body");
  EXPECT_EQ(Log.RequestDone, 1);
  // The refused call must not have opened a connection of its own.
  EXPECT_EQ(Server.Connections(), 1);
}

TEST_F(HttpClientTest, PutWithoutUploadStreamFailsBeforeAnything) {
  Client.SetURL(Server.Url("/"));
  try {
    Client.Put();
    FAIL() << "Put without UploadStream returned";
  } catch (const EHttpException& E) {
    EXPECT_EQ(E.ErrorCode(), 2);
    EXPECT_STREQ(E.what(), "HTTP component has nothing to post");
  }
  // Pumping first lets an event that was merely queued show up; without it the empty log would
  // prove less.
  support::PumpPending();
  EXPECT_TRUE(Log.Events.Empty());
  EXPECT_EQ(Client.State(), hsIdle);
  EXPECT_EQ(Server.Connections(), 0);
}

struct ProxyCase {
  const char* Name;
  std::string Url;
  bool PortInProxy;  // the proxy setting holds the port; ProxyPort is wrong then
  std::string RequestLine;
  std::string Host;
};

class HttpProxyTest : public HttpClientTest, public ::testing::WithParamInterface<ProxyCase> {};

// Names under .invalid do not resolve, so a client that looked up the origin instead of the proxy
// would fail. The request line must carry the absolute URL, while Host names the origin and keeps
// its port only where the URL has one.
TEST_P(HttpProxyTest, ConnectsToTheProxyWithTheAbsoluteUrl) {
  const ProxyCase& P = GetParam();
  Server.Add(ScriptedReply::Canned(kOk));
  Client.SetURL(P.Url);
  if (P.PortInProxy) {
    Client.SetProxy("127.0.0.1:" + Server.PortText());
    // Port 1 is not the server's, so the single request counted below can arrive only if the port
    // inside the proxy setting is used.
    Client.SetProxyPort("1");
  } else {
    Client.SetProxy("127.0.0.1");
    Client.SetProxyPort(Server.PortText());
  }
  Client.Get();
  ASSERT_EQ(Server.Requests().size(), 1u);
  const auto Lines = Server.Requests()[0].Lines();
  EXPECT_EQ(Lines.at(0), P.RequestLine);
  // The whole request is searched, so the position of the Host line is left open here; the first
  // test fixes the order.
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "Host: " + P.Host), Lines.end());
  EXPECT_EQ(Client.StatusCode(), 200);
}

// The last argument turns Name into the test's suffix. GoogleTest accepts only letters, digits and
// underscores there and wants each name unique, so new cases must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Proxy, HttpProxyTest,
    ::testing::Values(ProxyCase{"PortFromProxyPort", "http://origin.invalid/dir/a.htm", false,
                                "GET http://origin.invalid/dir/a.htm HTTP/1.0", "origin.invalid"},
                      ProxyCase{"PortInProxyWins", "http://origin.invalid:8080/a?x=1", true,
                                "GET http://origin.invalid:8080/a?x=1 HTTP/1.0",
                                "origin.invalid:8080"},
                      ProxyCase{"NoProtocolGetsHttp", "origin.invalid/b", false,
                                "GET http://origin.invalid/b HTTP/1.0", "origin.invalid"},
                      ProxyCase{"NoPathGetsNothingAdded", "http://origin.invalid", true,
                                "GET http://origin.invalid HTTP/1.0", "origin.invalid"},
                      ProxyCase{"UserInfoStaysOut", "http://u:p@origin.invalid/c", true,
                                "GET http://origin.invalid/c HTTP/1.0", "origin.invalid"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(HttpClientTest, EmptyUrlCannotBeResolved) {
  Client.SetURL("");
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "can't resolve hostname to IP address");
  EXPECT_EQ(Client.ReasonPhrase(), "can't resolve hostname to IP address");
  EXPECT_EQ(Client.StatusCode(), 404);
  // One failure shows two numbers: GetCode and StatusCode give 404, while RequestDone carries the
  // socket error 10022. The request ends straight from hsResolving, with no connecting state.
  EXPECT_EQ(Log.Events.Events(),
            (Events{"StateChange(hsStarting)", "StateChange(hsResolving)", "SocketError",
                    "StateChange(hsIdle)", "RequestDone(rqGet,10022)"}));
}

TEST_F(HttpClientTest, RefusedConnectionReportsTheSocketError) {
  support::RefusingPort Refusing;
  Client.SetURL("http://127.0.0.1:" + std::to_string(Refusing.Port()) + "/");
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  // The expected text is built with the client's own WinsockErrorText, so the test fixes the form
  // "text (Error #number)" and not the wording of the system error.
  const std::string Expected = WinsockErrorText(10061) + " (Error #10061)";
  EXPECT_EQ(Text, Expected);
  EXPECT_EQ(Client.ReasonPhrase(), Expected);
  EXPECT_EQ(Log.Events.Events().back(), "RequestDone(rqGet,10061)");
  EXPECT_EQ(Log.RequestDone, 1);
}

TEST_F(HttpClientTest, ServerClosingBeforeAnythingIsAFailure) {
  // This first request leaves a status of 200 and the reason "Fine" behind, so that the second one
  // can show that a failure replaces both.
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 Fine\r\n\r\nx"));
  ScriptedReply Silent;
  // With no steps the server takes the connection and ends it without writing a byte.
  Silent.Steps.clear();
  Server.Add(Silent);
  Client.SetURL(Server.Url("/"));
  Client.Get();
  ASSERT_EQ(Client.ReasonPhrase(), "Fine");
  Log.Events.Clear();
  // The counter is separate from the event list, and clearing the list does not reset it.
  Log.RequestDone = 0;

  EXPECT_EQ(GetCode(), 404);
  EXPECT_EQ(Client.StatusCode(), 404);
  EXPECT_EQ(Client.ReasonPhrase(), "Connection closed before any response");
  EXPECT_EQ(Log.Events.Events().back(), "RequestDone(rqGet,5)");
  EXPECT_EQ(Log.RequestDone, 1);
  EXPECT_FALSE(Log.Events.Has("HeaderBegin"));
}

TEST_F(HttpClientTest, ConnectionClosedInTheMiddleOfTheHeaderEndsTheRequest) {
  // Two whole lines arrive but not the blank line that ends a header, so this is error 6, whereas
  // a close before any byte gives 5.
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nX-Half: 1\r\n"));
  Client.SetURL(Server.Url("/"));
  EXPECT_EQ(GetCode(), 404);
  EXPECT_EQ(support::FoldData(Log.Events.Take()).back(), "RequestDone(rqGet,6)");
  EXPECT_EQ(Client.StatusCode(), 404);
  EXPECT_EQ(Client.ReasonPhrase(), "Connection closed before the end of the response header");
  EXPECT_EQ(Log.RequestDone, 1);
}

TEST_F(HttpClientTest, AbortDuringTheLookupCancelsItAndIgnoresItsEnd) {
  support::ScriptedSocketLibrary Library;
  int Cancelled = 0;
  // A lookup that never ends by itself.
  Library.AsyncGetAddrInfo = [](auto, auto, auto, auto, auto) { return platform::HANDLE{0x5151}; };
  Library.CancelAsyncRequest = [&](platform::HANDLE) {
    ++Cancelled;
    return 0;
  };
  support::ScopedSocketLibrary Scope(Library);
  Client.SetURL("http://name.invalid/");
  Client.OnStateChange = [&](THttpCli* C) {
    Log.Events.Record("StateChange(", support::HttpStateName(C->State()), ")");
    // Abort is posted rather than called here, so it runs from the wait inside Get, when the
    // lookup has been started and there is a handle to cancel.
    if (C->State() == hsResolving) PostCall([C] { C->Abort(); });
  };
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "Connection aborted on request");
  EXPECT_EQ(Cancelled, 1);
  support::PumpPending();
  // The complete list is compared after pumping, so a late end of the lookup would show as an
  // extra entry. An abort reports 3 and raises no SocketError.
  EXPECT_EQ(Log.Events.Events(),
            (Events{"StateChange(hsStarting)", "StateChange(hsResolving)",
                    "StateChange(hsAborting)", "StateChange(hsIdle)", "RequestDone(rqGet,3)"}));
}

TEST_F(HttpClientTest, LookupRefusedThroughOnErrorEndsTheRequest) {
  support::ScriptedSocketLibrary Library;
  Library.AsyncGetAddrInfo = [&](auto, auto, auto, auto, auto) {
    // A zero handle says only that the lookup did not start; the reason is taken from the last
    // error, so it has to be set before returning.
    Library.WSASetLastError(10055);
    return platform::HANDLE{0};
  };
  support::ScopedSocketLibrary Scope(Library);
  Client.SetURL("http://name.invalid/");
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "can't start DNS lookup: " + WinsockErrorText(10055) + " (Error #10055)");
  EXPECT_EQ(Log.Events.Events(),
            (Events{"StateChange(hsStarting)", "StateChange(hsResolving)", "SocketError",
                    "StateChange(hsIdle)", "RequestDone(rqGet,10055)"}));
}

TEST_F(HttpClientTest, ConnectRefusedThroughOnErrorEndsTheRequest) {
  // A port that is no number and no service: the socket refuses the connect itself.
  Client.SetURL("http://127.0.0.1:no-such-service-x/");
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the text is left open.
  EXPECT_EQ(Text.rfind("can't connect: ", 0), 0u) << Text;
  EXPECT_EQ(Log.RequestDone, 1);
  EXPECT_TRUE(Log.Events.Has("SocketError"));
  EXPECT_EQ(Client.State(), hsIdle);
}

TEST_F(HttpClientTest, AbortDuringTheHeaderEndsTheRequestAtOnce) {
  // After the status line the server holds the connection open at the gate, so the request can end
  // through Abort and not through a close by the server.
  Server.Add(ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\n"})
                 .Then(ReplyStep{ReplyStep::Kind::AwaitGate, "", 0, 1}));
  Client.OnHeaderData = [&](THttpCli* C) {
    // This handler replaces the recorder's and logs the bare name, which is why the expected list
    // has HeaderData without its line.
    Log.Events.Add("HeaderData");
    C->Abort();
  };
  Client.SetURL(Server.Url("/"));
  std::string Text;
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "Connection aborted on request");
  // Get has already returned by now, which shows that the abort did not wait for the server;
  // opening the gate lets the script finish.
  Server.OpenGate();
  auto E = Log.Events.Take();
  // Only the last six entries matter; the ones before them belong to connecting and sending the
  // request. HeaderEnd still follows HeaderBegin although the header was cut short.
  const Events Tail(E.end() - 6, E.end());
  EXPECT_EQ(Tail, (Events{"HeaderBegin", "HeaderData", "StateChange(hsAborting)", "HeaderEnd",
                          "StateChange(hsIdle)", "RequestDone(rqGet,3)"}));
  EXPECT_EQ(TWSocket::LiveSocketCount() > 0, true);
  EXPECT_EQ(Client.ConnectionState(), wsClosed);
}

TEST_F(HttpClientTest, AbortWhileIdleOnlyClosesAnOpenConnection) {
  // Closed: nothing at all.
  Client.Abort();
  support::PumpPending();
  EXPECT_TRUE(Log.Events.Empty());

  // Content-Length: 0 ends the request while the server keeps the connection open.
  ScriptedReply Open =
      ScriptedReply::Canned("HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n");
  Open.CloseAfter = false;
  Server.Add(Open);
  Client.SetURL(Server.Url("/"));
  Client.Get();
  EXPECT_EQ(Client.StatusCode(), 204);
  // The rest of the test means something only with the connection still open after the request has
  // ended.
  ASSERT_EQ(Client.ConnectionState(), wsConnected);
  Log.Events.Clear();
  Client.Abort();
  support::PumpPending();
  EXPECT_EQ(Client.ConnectionState(), wsClosed);
  EXPECT_TRUE(Log.Events.Empty());
  // Still the one from Get: clearing the events left this counter alone, and the idle Abort added
  // nothing to it.
  EXPECT_EQ(Log.RequestDone, 1);
}

TEST_F(HttpClientTest, LateCloseAfterContentLengthZeroChangesNothing) {
  // The request finishes on the zero length while the gate keeps the connection open, so the close
  // comes later, when the client is already idle.
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")
                 .Then(ReplyStep{ReplyStep::Kind::AwaitGate, "", 0, 1}));
  Client.SetURL(Server.Url("/"));
  Client.Get();
  EXPECT_FALSE(Log.Events.Has("DocBegin"));
  EXPECT_FALSE(Log.Events.Has("DocEnd"));
  Log.Events.Clear();
  Server.OpenGate();
  ASSERT_TRUE(support::PumpUntil([&] { return Client.ConnectionState() == wsClosed; }));
  support::PumpPending();
  EXPECT_TRUE(Log.Events.Empty());
  EXPECT_EQ(Log.RequestDone, 1);
  EXPECT_EQ(Client.StatusCode(), 200);
}

TEST_F(HttpClientTest, RequestStartedAfterContentLengthZeroIsNotDisturbedByTheOldConnection) {
  ScriptedReply First = ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  First.CloseAfter = false;  // closes only once the client has given the connection up
  Server.Add(First);
  Server.Add(ScriptedReply::Canned("HTTP/1.0 201 Second\r\n\r\nsecond body"));
  Client.SetURL(Server.Url("/1"));
  int Nested = 0;
  std::string NestedReason;
  // The recorder is copied before its slot is overwritten and called first in the new handler, so
  // both requests still reach Log.
  auto Record = Client.OnRequestDone;
  Client.OnRequestDone = [&](THttpCli* C, THttpRequest K, std::uint16_t E) {
    Record(C, K, E);
    // The nested request raises RequestDone too. The first call sees 0 and starts it; the second
    // sees 1 and stops, where otherwise each end would start another request.
    if (Nested++ == 0) {
      C->SetURL(Server.Url("/2"));
      // Unlike a Get from OnHeaderBegin, this one is accepted, because the client is idle before
      // RequestDone is raised. It blocks until the second reply is in, so the reason read next is
      // already "Second".
      C->Get();
      NestedReason = C->ReasonPhrase();
    }
  };
  Client.Get();
  support::PumpPending();
  EXPECT_EQ(NestedReason, "Second");
  // Read after the outer Get has returned: what is left of the first request must not overwrite
  // the second one's result.
  EXPECT_EQ(Client.StatusCode(), 201);
  EXPECT_EQ(Log.Body, "second body");
  EXPECT_EQ(Log.RequestDone, 2);
  EXPECT_EQ(Log.Events.Count("RequestDone(rqGet,0)"), 2u);
  ASSERT_EQ(Server.Requests().size(), 2u);
  EXPECT_EQ(Server.Requests()[1].RequestLine(), "GET /2 HTTP/1.0");
}

TEST_F(HttpClientTest, RequestDoneComesOnceAndBeforeGetReturns) {
  Server.Add(ScriptedReply::Canned(kOk));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 404 Not Found\r\n\r\nnope"));
  Client.SetURL(Server.Url("/"));
  Client.Get();
  EXPECT_EQ(Log.RequestDone, 1);
  std::string Text;
  // This 404 is the server's own, and its reason "Not Found" is the message; failures without a
  // response give 404 as well, with the client's text.
  EXPECT_EQ(GetCode(&Text), 404);
  EXPECT_EQ(Text, "Not Found");
  EXPECT_EQ(Log.RequestDone, 2);
  // Nothing left over for later.
  support::PumpPending();
  EXPECT_EQ(Log.RequestDone, 2);
}

TEST_F(HttpClientTest, Status304IsNoFailure) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 304 Not Modified\r\n\r\n"));
  Client.SetURL(Server.Url("/"));
  EXPECT_EQ(GetCode(), 0);
  EXPECT_EQ(Client.StatusCode(), 304);
}

TEST(HttpClientLife, HandlerMayDestroyTheClientInsideGet) {
  support::ScriptedHttpServer Server;
  for (const char* When : {"DocData", "RequestDone", "HeaderBegin"}) {
    // Each pass uses up one reply, since every client makes a single request.
    Server.Add(ScriptedReply::Canned(kOk));
    auto Client = std::make_unique<THttpCli>();
    // The handler empties Client while Get is still running, so the calls go through a plain
    // pointer. It dangles once Get returns and must not be used after that.
    THttpCli* Raw = Client.get();
    const std::string W = When;
    if (W == "DocData")
      Client->OnDocData = [&](THttpCli*, const void*, std::int32_t) { Client.reset(); };
    if (W == "RequestDone")
      Client->OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t) { Client.reset(); };
    if (W == "HeaderBegin") Client->OnHeaderBegin = [&](THttpCli*) { Client.reset(); };
    Raw->SetURL(Server.Url("/"));
    Raw->Get();  // returns quietly once the client is gone
    EXPECT_EQ(Client, nullptr) << When;
    // Messages still queued for the destroyed client are dispatched here, within the same pass,
    // and must do no harm.
    support::PumpPending();
  }
}

TEST(HttpClientLife, DestroyingTheClientDuringARequestRaisesNothing) {
  support::ScriptedHttpServer Server;
  Server.Add(ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\n"})
                 .Then(ReplyStep{ReplyStep::Kind::AwaitGate, "", 0, 1}));
  support::HttpEventLog Log;
  auto Client = std::make_unique<THttpCli>();
  support::RecordHttpEvents(*Client, Log);
  Client->SetURL(Server.Url("/"));
  // Destroyed from the queue, outside its own events, while the header is half in.
  bool Reached = false;
  // The action runs from the wait inside Get and pumps the queue itself until the header has
  // begun, so the client is destroyed in mid-request but not from one of its own handlers.
  support::PostedAction Destroy([&] {
    Reached = support::PumpUntil([&] { return Log.Events.Has("HeaderBegin"); });
    // Cleared right before the destruction, so whatever the log holds at the end was raised by it
    // or after it.
    Log.Events.Clear();
    Client.reset();
  });
  Client->Get();  // returns quietly once the client is gone
  // If the header had not begun in time, the client would have been destroyed too early and the
  // empty log would prove nothing.
  ASSERT_TRUE(Reached);
  EXPECT_EQ(Client, nullptr);
  Server.OpenGate();
  support::PumpPending();
  EXPECT_TRUE(Log.Events.Empty());
}

}  // namespace
