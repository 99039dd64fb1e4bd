// The request on the wire: which header lines are sent, in which order and form, how
// OnCommand can change them, and how the body of a PUT goes out in chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "support/HttpEvents.h"
#include "support/ScriptedHttpServer.h"

using support::ScriptedReply;
using Lines = std::vector<std::string>;

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";

class HttpComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::RecordHttpEvents(Client, Log);
    // Nothing optional unless a test sets it.
    Client.SetAccept("");
    Client.SetAgent("");
    Client.SetContentTypePost("");
  }
  // The server is not on port 80, so Host names its port.
  std::string HostPort() const { return "127.0.0.1:" + Server.PortText(); }
  // One request to the scripted server; the lines it received.
  Lines Send(void (THttpCli::*Operation)() = &THttpCli::Get, const std::string& Reply = kOk) {
    Server.Add(ScriptedReply::Canned(Reply));
    (Client.*Operation)();
    auto Requests = Server.Requests();
    return Requests.empty() ? Lines{} : Requests.back().Lines();
  }
  void Upload(const std::string& Data) {
    Stream.Clear();
    Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
    Stream.SetPosition(0);
    Client.SetUploadStream(&Stream);
  }

  support::ScriptedHttpServer Server;
  THttpCli Client;
  support::HttpEventLog Log;
  platform::TMemoryStream Stream;
};

TEST_F(HttpComposeTest, BareGetIsThreeLines) {
  Client.SetURL(Server.Url("/dir/x.htm?q=1"));
  Send();
  EXPECT_EQ(Server.Requests().at(0).Raw,
            "GET /dir/x.htm?q=1 HTTP/1.0\r\nHost: " + HostPort() + "\r\n\r\n");
}

TEST_F(HttpComposeTest, UrlWithoutPathAsksForTheRoot) {
  Client.SetURL("127.0.0.1:" + Server.PortText());
  EXPECT_EQ(Send().at(0), "GET / HTTP/1.0");
  EXPECT_EQ(Client.DocumentName(), "document.htm");
}

TEST_F(HttpComposeTest, EveryOptionInItsPlace) {
  Client.SetURL("http://origin.invalid/up.bin");
  Client.SetProxy("127.0.0.1:" + Server.PortText());
  Client.SetSender("me@example.org");
  Client.SetAccept("*/*");
  Client.SetReference("http://ref/");
  Client.SetContentTypePost("binary file");
  Client.SetAgent("Test temporary utility");
  Client.SetNoCache(true);
  Client.SetModifiedSince(36526.0);  // 1 January 2000
  Client.SetUsername("u");
  Client.SetPassword("p");
  Client.SetProxyUsername("pu");
  Client.SetProxyPassword("pp");
  Client.SetCookie("a=1");
  Client.SetContentRangeBegin("10");
  Client.SetContentRangeEnd("20");
  Upload("data");
  EXPECT_EQ(Send(&THttpCli::Put),
            (Lines{"PUT http://origin.invalid/up.bin HTTP/1.0", "From: me@example.org",
                   "Accept: */*", "Referer: http://ref/", "Content-Type: binary file",
                   "User-Agent: Test temporary utility", "Host: origin.invalid", "Pragma: no-cache",
                   "Content-Length: 4", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT",
                   "Authorization: Basic dTpw",
                   "Proxy-Authorization: Basic cHU6cHA=", "Cookie: a=1", "Range: bytes=10-20"}));
  EXPECT_EQ(Server.Requests().at(0).Body, "data");
  EXPECT_EQ(Client.ContentRangeBegin(), "");
  EXPECT_EQ(Client.ContentRangeEnd(), "");
}

TEST_F(HttpComposeTest, HostCarriesEveryPortButTheSchemesOwn) {
  Client.SetProxy("127.0.0.1:" + Server.PortText());
  for (const auto& [Url, Host] :
       {std::pair{"http://origin.invalid/x", "Host: origin.invalid"},
        std::pair{"http://origin.invalid:80/x", "Host: origin.invalid"},
        std::pair{"http://origin.invalid:8080/x", "Host: origin.invalid:8080"},
        std::pair{"http://origin.invalid:443/x", "Host: origin.invalid:443"},
        std::pair{"http://[::1]:8080/x", "Host: [::1]:8080"}}) {
    SCOPED_TRACE(Url);
    Client.SetURL(Url);
    const Lines Sent = Send();
    EXPECT_NE(std::find(Sent.begin(), Sent.end(), Host), Sent.end());
  }
}

TEST_F(HttpComposeTest, ContentTypeOnlyForABody) {
  Client.SetURL(Server.Url("/"));
  Client.SetContentTypePost("binary file");
  EXPECT_EQ(Send(), (Lines{"GET / HTTP/1.0", "Host: " + HostPort()}));
}

struct CredentialCase {
  const char* Name;
  std::string User, Password, ProxyUser, ProxyPassword;
  bool ViaProxy;
  Lines Expected;  // the credential lines
};

class HttpCredentialLinesTest : public HttpComposeTest,
                                public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(HttpCredentialLinesTest, Lines) {
  const CredentialCase& C = GetParam();
  Client.SetURL(C.ViaProxy ? "http://origin.invalid/" : Server.Url("/"));
  if (C.ViaProxy) Client.SetProxy("127.0.0.1:" + Server.PortText());
  Client.SetUsername(C.User);
  Client.SetPassword(C.Password);
  Client.SetProxyUsername(C.ProxyUser);
  Client.SetProxyPassword(C.ProxyPassword);
  Lines Got;
  for (const auto& L : Send())
    if (L.find("Authorization") != std::string::npos) Got.push_back(L);
  EXPECT_EQ(Got, C.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Basic, HttpCredentialLinesTest,
    ::testing::Values(
        CredentialCase{"None", "", "", "", "", false, {}},
        CredentialCase{
            "PasswordOnly", "", "secret", "", "", false, {"Authorization: Basic OnNlY3JldA=="}},
        CredentialCase{"UserOnly", "u", "", "", "", false, {"Authorization: Basic dTo="}},
        CredentialCase{"ProxyUserWithoutProxy", "", "", "pu", "pp", false, {}},
        CredentialCase{"ProxyUserWithEmptyPassword",
                       "",
                       "",
                       "pu",
                       "",
                       true,
                       {"Proxy-Authorization: Basic cHU6"}},
        CredentialCase{"ProxyPasswordWithoutUser", "", "", "", "pp", true, {}},
        CredentialCase{"Both",
                       "u",
                       "p",
                       "pu",
                       "pp",
                       true,
                       {"Authorization: Basic dTpw", "Proxy-Authorization: Basic cHU6cHA="}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(HttpComposeTest, UserAndPasswordOfTheUrlReplaceTheProperties) {
  Client.SetUsername("old");
  Client.SetPassword("old");
  Client.SetURL("http://u:p@127.0.0.1:" + Server.PortText() + "/");
  EXPECT_EQ(Send().at(2), "Authorization: Basic dTpw");
  EXPECT_EQ(Client.Username(), "u");
  Client.SetURL("http://only@127.0.0.1:" + Server.PortText() + "/");
  Send();
  EXPECT_EQ(Client.Username(), "only");
  EXPECT_EQ(Client.Password(), "p");
}

TEST_F(HttpComposeTest, HostLineEvenWithoutHostName) {
  Client.SetURL("/x");
  Client.SetProxy("127.0.0.1:" + Server.PortText());
  EXPECT_EQ(Send(), (Lines{"GET http:///x HTTP/1.0", "Host: "}));
}

TEST_F(HttpComposeTest, EmptyPutSaysLengthZeroAndEndsAtOnce) {
  Client.SetURL(Server.Url("/empty"));
  Upload("");
  EXPECT_EQ(Send(&THttpCli::Put),
            (Lines{"PUT /empty HTTP/1.0", "Host: " + HostPort(), "Content-Length: 0"}));
  const auto E = Log.Events.Events();
  const auto At = std::find(E.begin(), E.end(), "Command()");
  ASSERT_NE(At, E.end());
  EXPECT_EQ(*(At + 1), "SendBegin");
  EXPECT_EQ(*(At + 2), "SendEnd");
  EXPECT_FALSE(Log.Events.Has("SendData(0)"));
  EXPECT_EQ(Client.BytesSent(), 0);
}

TEST_F(HttpComposeTest, UploadGoesOutIn8193ByteChunks) {
  Client.SetURL(Server.Url("/u"));
  for (std::size_t Size : {std::size_t{8193}, std::size_t{8194}, std::size_t{40000}}) {
    const std::string Data = support::PatternBytes(Size);
    Upload(Data);
    Log.Events.Clear();
    Send(&THttpCli::Put);
    EXPECT_EQ(Server.Requests().back().Body, Data);
    std::vector<std::string> Chunks;
    for (const auto& E : Log.Events.Events())
      if (E.rfind("SendData", 0) == 0) Chunks.push_back(E);
    std::vector<std::string> Expected(Size / 8193, "SendData(8193)");
    if (Size % 8193) Expected.push_back("SendData(" + std::to_string(Size % 8193) + ")");
    EXPECT_EQ(Chunks, Expected) << Size;
    EXPECT_EQ(Client.BytesSent(), static_cast<std::int64_t>(Size));
    const Lines Folded = support::FoldData(Log.Events.Events());
    ASSERT_GT(Folded.size(), 15u);
    // Right behind the request header, before any of the answer.
    EXPECT_EQ(Lines(Folded.begin() + 10, Folded.begin() + 16),
              (Lines{"RequestHeaderEnd", "Command()", "SendBegin", "SendData*", "SendEnd",
                     "HeaderBegin"}));
  }
}

TEST_F(HttpComposeTest, UploadStartsAtTheStreamPosition) {
  Client.SetURL(Server.Url("/u"));
  Upload("0123456789");
  Stream.SetPosition(4);
  const Lines L = Send(&THttpCli::Put);
  EXPECT_EQ(L.back(), "Content-Length: 6");
  EXPECT_EQ(Server.Requests().at(0).Body, "456789");
}

TEST_F(HttpComposeTest, OnCommandChangesAndEmptiesLines) {
  Client.SetURL(Server.Url("/"));
  Client.SetAgent("agent");
  Client.SetAccept("text/plain");
  Client.OnCommand = [](THttpCli*, std::string& S) {
    if (S.rfind("User-Agent", 0) == 0) S = "User-Agent: changed";
    if (S.rfind("Accept", 0) == 0) S.clear();
  };
  Send();
  // The emptied line ends the header on the wire; what follows it is sent all the same.
  EXPECT_EQ(Server.Requests().at(0).Raw,
            "GET / HTTP/1.0\r\n\r\nUser-Agent: changed\r\nHost: " + HostPort() + "\r\n\r\n");
}

TEST_F(HttpComposeTest, EmptiedRequestLineSendsAnEmptyFirstLine) {
  Client.SetURL(Server.Url("/"));
  Client.OnCommand = [](THttpCli*, std::string& S) {
    if (S.rfind("GET", 0) == 0) S.clear();
  };
  Send();
  EXPECT_EQ(Server.Requests().at(0).Raw.substr(0, 2), "\r\n");
}

TEST_F(HttpComposeTest, RangeIsAskedForOnceUnlessTheAnswerSetsItAgain) {
  Client.SetURL(Server.Url("/r"));
  Client.SetContentRangeBegin("5");
  EXPECT_EQ(Send().back(), "Range: bytes=5-");
  EXPECT_EQ(Client.ContentRangeBegin(), "");
  EXPECT_EQ(Send(&THttpCli::Get,
                 "HTTP/1.0 206 Partial\r\nContent-Range: bytes 100-199/1000\r\n"
                 "Accept-Ranges: bytes\r\n\r\n")
                .back(),
            "Host: " + HostPort());
  EXPECT_EQ(Client.AcceptRanges(), "bytes");
  EXPECT_EQ(Send().back(), "Range: bytes=100-199");
  EXPECT_EQ(Client.AcceptRanges(), "");
}

TEST_F(HttpComposeTest, ReceivedCookieIsNotSentBack) {
  Client.SetURL(Server.Url("/"));
  Send(&THttpCli::Get, "HTTP/1.0 200 OK\r\nSet-Cookie: id=7\r\n\r\n");
  EXPECT_TRUE(Log.Events.Has("Cookie(id=7)"));
  EXPECT_EQ(Send(), (Lines{"GET / HTTP/1.0", "Host: " + HostPort()}));
  Client.SetCookie("id=7");
  EXPECT_EQ(Send().back(), "Cookie: id=7");
}

}  // namespace
