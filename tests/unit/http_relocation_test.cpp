// Working out the new target from a "location" header, for direct and proxy connections,
// and what a followed relocation changes - including which credentials go where.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "support/HttpCliTestAccess.h"
#include "support/HttpEvents.h"

using Access = THttpCliTestAccess;

namespace {

struct Target {
  std::string RequestPath, Location, ConnectHost, ConnectPort, ServerHost, DocumentName;
  bool operator==(const Target&) const = default;
};

void PrintTo(const Target& T, std::ostream* Os) {
  *Os << "{path '" << T.RequestPath << "' location '" << T.Location << "' connect '"
      << T.ConnectHost << ":" << T.ConnectPort << "' server '" << T.ServerHost << "' doc '"
      << T.DocumentName << "'}";
}

Target TargetOf(const THttpCli& C) {
  return {Access::RequestPath(C), C.Location(),          Access::ConnectHost(C),
          Access::ConnectPort(C), Access::ServerHost(C), C.DocumentName()};
}

struct RelocationCase {
  const char* Name;
  std::string Proxy;  // empty: direct
  std::string Url;
  std::vector<std::string> Locations;  // one "Location:" line each
  Target Expected;                     // after the relocation was followed
};

void PrintTo(const RelocationCase& R, std::ostream* Os) {
  *Os << R.Name;
}

// Receives a 302 answer with the given location lines and lets its connection close; the
// relocation is then followed up to the point where the new connection would start.
void Relocate(THttpCli& C, const std::string& Url, const std::vector<std::string>& Locations,
              THttpRequest Kind = rqGet) {
  Access::BeginResponse(C, Url, Kind);
  std::string Response = "HTTP/1.0 302 Found\r\n";
  for (const auto& L : Locations) Response += "Location: " + L + "\r\n";
  Access::Feed(C, Response + "\r\nignored body");
}

class HttpRelocationTableTest : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(HttpRelocationTableTest, NewTarget) {
  const RelocationCase& R = GetParam();
  THttpCli C;
  support::HttpEventLog Log;
  support::RecordHttpEvents(C, Log);
  C.SetProxy(R.Proxy);
  C.SetProxyPort("3128");
  Relocate(C, R.Url, R.Locations);
  EXPECT_EQ(TargetOf(C), R.Expected);
  EXPECT_FALSE(Access::RelocationPending(C));
  EXPECT_EQ(Log.Events.Count("LocationChange(" + R.Expected.Location + ")"), 1u);
  // The answer that carried the location is gone; the request goes on.
  EXPECT_EQ(C.StatusCode(), 0);
  EXPECT_EQ(C.ResponseHeaders().Count(), 0);
  EXPECT_EQ(C.State(), hsAwaitingHeader);
  EXPECT_FALSE(Log.Events.Has("DocBegin"));
  EXPECT_EQ(Log.RequestDone, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpRelocationTableTest,
    ::testing::Values(
        RelocationCase{
            "DirectAbsolutePath",
            "",
            "http://server/dir/page.htm",
            {"/new/x.htm"},
            {"/new/x.htm", "http://server/new/x.htm", "server", "80", "server", "x.htm"}},
        RelocationCase{"DirectRelative",
                       "",
                       "http://server/dir/page.htm",
                       {"other.htm"},
                       {"/dir/other.htm", "http://server/dir/other.htm", "server", "80", "server",
                        "other.htm"}},
        RelocationCase{"DirectOtherHostAndPort",
                       "",
                       "http://server/dir/page.htm",
                       {"http://other:8080/x"},
                       {"/x", "http://other/x", "other", "8080", "other", "x"}},
        RelocationCase{"DirectHostWithoutPath",
                       "",
                       "http://server/dir/page.htm",
                       {"http://other"},
                       {"/", "http://other", "other", "80", "other", "document.htm"}},
        RelocationCase{"DirectNoHostButPath",
                       "",
                       "http://server:81/dir/page.htm",
                       {"http://:8088/p/q.htm"},
                       {"/p/q.htm", "http://server/p/q.htm", "server", "8088", "server", "q.htm"}},
        RelocationCase{"DirectPortOfTheUrlStays",
                       "",
                       "http://server:81/dir/page.htm",
                       {"/x"},
                       {"/x", "http://server/x", "server", "81", "server", "x"}},
        // From a server on another port than 80: an absolute location without a port goes
        // to port 80 of its host; a rooted or relative one keeps the current port.
        RelocationCase{"DirectFromOtherPortAbsoluteWithoutPort",
                       "",
                       "http://server:8080/start",
                       {"http://other/x"},
                       {"/x", "http://other/x", "other", "80", "other", "x"}},
        RelocationCase{"DirectFromOtherPortSameHostWithoutPort",
                       "",
                       "http://server:8080/start",
                       {"http://server/x"},
                       {"/x", "http://server/x", "server", "80", "server", "x"}},
        RelocationCase{"DirectFromOtherPortAbsoluteWithPort",
                       "",
                       "http://server:8080/start",
                       {"http://other:9090/x"},
                       {"/x", "http://other/x", "other", "9090", "other", "x"}},
        RelocationCase{"DirectFromOtherPortRooted",
                       "",
                       "http://server:8080/dir/start",
                       {"/x"},
                       {"/x", "http://server/x", "server", "8080", "server", "x"}},
        RelocationCase{
            "DirectFromOtherPortRelative",
            "",
            "http://server:8080/dir/start",
            {"x.htm"},
            {"/dir/x.htm", "http://server/dir/x.htm", "server", "8080", "server", "x.htm"}},
        // The scheme is compared without regard to case (other schemes are refused).
        RelocationCase{"UpperCaseSchemeIsHttp",
                       "",
                       "http://server/dir/page.htm",
                       {"HTTP://other/y"},
                       {"/y", "http://other/y", "other", "80", "other", "y"}},
        RelocationCase{"HttpsIsFollowedOnPort443",
                       "",
                       "http://server/dir/page.htm",
                       {"https://other/z"},
                       {"/z", "https://other/z", "other", "443", "other", "z"}},
        RelocationCase{"HttpsWithPort",
                       "",
                       "http://server/dir/page.htm",
                       {"https://other:8443/z"},
                       {"/z", "https://other/z", "other", "8443", "other", "z"}},
        RelocationCase{"HttpsBackToHttp",
                       "",
                       "https://server/dir/page.htm",
                       {"http://server/q"},
                       {"/q", "http://server/q", "server", "80", "server", "q"}},
        RelocationCase{"HttpsRootedStaysHttps",
                       "",
                       "https://server:8443/dir/page.htm",
                       {"/r"},
                       {"/r", "https://server/r", "server", "8443", "server", "r"}},
        RelocationCase{"ProxyHttpToHttps",
                       "proxy",
                       "http://server/a",
                       {"https://other/b"},
                       {"https://other/b", "https://other/b", "proxy", "3128", "other", "b"}},
        RelocationCase{"SeveralLinesChain",
                       "",
                       "http://server/dir/page.htm",
                       {"/a/b.htm", "c.htm"},
                       {"/a/c.htm", "http://server/a/c.htm", "server", "80", "server", "c.htm"}},
        RelocationCase{
            "ProxyAbsolutePath",
            "proxy",
            "http://server:8080/dir/page.htm",
            {"/x"},
            {"http://server:8080/x", "http://server:8080/x", "proxy", "3128", "server", "x"}},
        RelocationCase{"ProxyRelative",
                       "proxy",
                       "http://server:8080/dir/page.htm",
                       {"y.htm"},
                       {"http://server:8080/dir/y.htm", "http://server:8080/dir/y.htm", "proxy",
                        "3128", "server", "y.htm"}},
        RelocationCase{"ProxyOtherHost",
                       "proxy:8000",
                       "http://server/dir/page.htm",
                       {"http://other:81/z"},
                       {"http://other:81/z", "http://other:81/z", "proxy", "8000", "other", "z"}},
        RelocationCase{
            "ProxyOtherHostWithoutPort",
            "proxy",
            "http://server/dir/page.htm",
            {"http://other/z.htm"},
            {"http://other/z.htm", "http://other/z.htm", "proxy", "3128", "other", "z.htm"}},
        RelocationCase{"ProxyFromOtherPortAbsoluteWithoutPort",
                       "proxy",
                       "http://server:8080/dir/page.htm",
                       {"http://other/x"},
                       {"http://other/x", "http://other/x", "proxy", "3128", "other", "x"}},
        RelocationCase{
            "ProxyFromOtherPortAbsoluteWithPort",
            "proxy",
            "http://server:8080/dir/page.htm",
            {"http://other:9090/x"},
            {"http://other:9090/x", "http://other:9090/x", "proxy", "3128", "other", "x"}},
        RelocationCase{"ProxyNoHostButPath",
                       "proxy",
                       "http://server:8080/dir/page.htm",
                       {"http:///p.htm"},
                       {"http://server:8080/p.htm", "http://server:8080/p.htm", "proxy", "3128",
                        "server", "p.htm"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A location that names no target leaves the answer as the final one.
class HttpNoTargetTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HttpNoTargetTest, AnswerIsKept) {
  for (const char* Proxy : {"", "proxy"}) {
    THttpCli C;
    support::HttpEventLog Log;
    support::RecordHttpEvents(C, Log);
    C.SetProxy(Proxy);
    Access::BeginResponse(C, "http://server/dir/page.htm");
    Access::Feed(C, "HTTP/1.0 302 Found\r\nLocation:" + GetParam() + "\r\n\r\nthe answer");
    Access::PeerClosed(C);
    EXPECT_FALSE(Access::RelocationPending(C));
    EXPECT_FALSE(Log.Events.Has("LocationChange(http://server/dir/page.htm)"));
    EXPECT_EQ(C.StatusCode(), 302);
    EXPECT_EQ(Log.Body, "the answer");
    EXPECT_EQ(C.Location(), "http://server/dir/page.htm");
  }
}

INSTANTIATE_TEST_SUITE_P(Empty, HttpNoTargetTest,
                         ::testing::Values("", " ", "   ", " http://", " http://:81"));

TEST(HttpRelocation, PostBecomesGetAndOtherKindsStay) {
  for (auto [Kind, After] : {std::pair{rqPost, rqGet}, std::pair{rqGet, rqGet},
                             std::pair{rqHead, rqHead}, std::pair{rqPut, rqPut}}) {
    THttpCli C;
    Relocate(C, "http://server/a", {"/b"}, Kind);
    EXPECT_EQ(C.RequestKind(), After);
  }
}

TEST(HttpRelocation, OnLocationChangeStillSeesTheAnswer) {
  THttpCli C;
  int Status = 0;
  std::string FirstHeader, Location;
  C.OnLocationChange = [&](THttpCli* S) {
    Status = S->StatusCode();
    FirstHeader = S->ResponseHeaders()[0];
    Location = S->Location();
  };
  Relocate(C, "http://server/a", {"/b/c.htm"});
  EXPECT_EQ(Status, 302);
  EXPECT_EQ(FirstHeader, "HTTP/1.0 302 Found");
  EXPECT_EQ(Location, "http://server/b/c.htm");
}

TEST(HttpRelocation, AnyStatusWithALocationIsRelocatedButACreatedAnswer) {
  for (const char* Status : {"200 OK", "302 Found", "404 Not Found"}) {
    THttpCli C;
    Access::BeginResponse(C, "http://server/a");
    Access::Feed(C, std::string("HTTP/1.0 ") + Status + "\r\nLocation: /made\r\n\r\n");
    EXPECT_EQ(Access::RequestPath(C), "/made") << Status;
    EXPECT_EQ(C.StatusCode(), 0) << Status;
  }
  // 201 Created names the new resource; repeating the request there would store it twice.
  THttpCli C;
  Access::BeginResponse(C, "http://server/a");
  Access::Feed(C, "HTTP/1.0 201 Created\r\nLocation: /made\r\n\r\n");
  EXPECT_EQ(Access::RequestPath(C), "/a");
  EXPECT_EQ(C.StatusCode(), 201);
}

struct CredentialCase {
  const char* Name;
  std::string Proxy;
  std::string Location;
  bool Sent;             // Authorization goes to the new target
  std::string Username;  // afterwards
};

class HttpRelocationCredentialsTest : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(HttpRelocationCredentialsTest, GoOnlyWhereTheUserSentThem) {
  const CredentialCase& K = GetParam();
  THttpCli C;
  C.SetProxy(K.Proxy);
  Relocate(C, "http://user:pw@server/p", {K.Location});
  EXPECT_EQ(Access::SendsAuthorization(C), K.Sent);
  EXPECT_EQ(C.Username(), K.Username);
}

INSTANTIATE_TEST_SUITE_P(
    Mend, HttpRelocationCredentialsTest,
    ::testing::Values(
        CredentialCase{"SamePath", "", "/x", true, "user"},
        CredentialCase{"Relative", "", "x", true, "user"},
        CredentialCase{"SameHost", "", "http://server/x", true, "user"},
        CredentialCase{"SameHostOtherCaseAndExplicitPort", "", "http://SERVER:80/x", true, "user"},
        CredentialCase{"OtherHost", "", "http://other/x", false, "user"},
        CredentialCase{"OtherPort", "", "http://server:81/x", false, "user"},
        CredentialCase{"OtherPortWithoutHost", "", "http://:81/x", false, "user"},
        // A relocation's own credentials go to its target only; the user's stay as they are.
        CredentialCase{"OtherHostWithItsOwn", "", "http://u2:p2@other/x", true, "user"},
        CredentialCase{"OtherHostWithAUserOnly", "", "http://u2@other/x", false, "user"},
        CredentialCase{"ProxySameHost", "proxy", "/x", true, "user"},
        CredentialCase{"ProxyOtherHost", "proxy", "http://other/x", false, "user"},
        CredentialCase{"ProxyOtherHostWithItsOwn", "proxy", "http://a:b@other/x", true, "user"},
        CredentialCase{"SameHostHttps", "", "https://server/x", false, "user"},
        CredentialCase{"SameHostHttpsOnPort80", "", "https://server:80/x", false, "user"},
        CredentialCase{"HttpsWithItsOwn", "", "https://u2:p2@other/x", true, "user"},
        CredentialCase{"ProxySameHostHttps", "proxy", "https://server/x", false, "user"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(HttpRelocation, CredentialsGivenForHttpsStayWithHttps) {
  for (const auto& [Location, Sent] :
       {std::pair{"http://server/x", false}, std::pair{"http://server:443/x", false},
        std::pair{"/x", true}, std::pair{"https://SERVER:443/x", true}}) {
    SCOPED_TRACE(Location);
    THttpCli C;
    Relocate(C, "https://user:pw@server/p", {Location});
    EXPECT_EQ(Access::SendsAuthorization(C), Sent);
  }
}

TEST(HttpRelocation, CredentialsComeBackWithTheOriginalHost) {
  THttpCli C;
  Relocate(C, "http://user:pw@server/p", {"http://other/x", "http://server/y"});
  EXPECT_TRUE(Access::SendsAuthorization(C));
}

}  // namespace
