// Working out the new target from a "location" header, for direct and proxy connections,
// and what a followed relocation changes - including which credentials go where.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/HttpError.h"
#include "http/HttpHeaderParse.h"
#include "http/HttpProt.h"
#include "http/HttpTarget.h"
#include "platform/MemoryStream.h"
#include "support/CannedResponse.h"
#include "support/HttpEvents.h"
#include "support/Pump.h"

namespace {

struct Target {
  std::string RequestPath, Location, ConnectHost, ConnectPort, ServerHost, DocumentName;
  bool operator==(const Target&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Target. A failed comparison then shows the fields in quotes, which makes an empty string
// visible.
void PrintTo(const Target& T, std::ostream* Os) {
  *Os << "{path '" << T.RequestPath << "' location '" << T.Location << "' connect '"
      << T.ConnectHost << ":" << T.ConnectPort << "' server '" << T.ServerHost << "' doc '"
      << T.DocumentName << "'}";
}

// One row of the table below. The rows are filled by position, so a new member placed in the
// middle would shift the strings after it. Expected holds the connection after the proxy setting
// has been applied, not as the relocation alone leaves it.
struct RelocationCase {
  const char* Name;
  std::string Proxy;  // empty: direct
  std::string Url;
  std::vector<std::string> Locations;  // one "Location:" line each
  Target Expected;                     // after the relocation was followed
};

// Keeps the parameter in test listings and failure messages down to the case name instead of a
// dump of the object.
void PrintTo(const RelocationCase& R, std::ostream* Os) {
  *Os << R.Name;
}

// The target of a request for Url after a 302 answer with the given location lines, each
// taken in turn as the client takes them from one header.
http::THttpTarget Relocated(const http::THttpProxy& Proxy, const std::string& Url,
                            const std::vector<std::string>& Locations, std::string& Location) {
  // T is the running target, replaced after each location line. Location starts as the requested
  // URL, so an empty list would give that URL back.
  http::THttpTarget T = http::FirstTarget(Url, Proxy, "").Target;
  Location = Url;
  for (const auto& L : Locations) {
    // The count of followed relocations is passed as 0 each time, so the limit plays no part here.
    // Passing T back in makes each line resolve against the one before: from "/dir/page.htm",
    // "/a/b.htm" and then "c.htm" end at "/a/c.htm", not "/dir/c.htm".
    const std::optional<http::THttpTarget> Next = http::NextTarget(T, Proxy, L, 302, 0, Location);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. The check that follows keeps an empty optional from being read; T then
    // stays at the last good target.
    EXPECT_TRUE(Next.has_value()) << L;
    if (Next) T = *Next;
  }
  return T;
}

// Adds nothing to the base class; it only ties the parameter type to the suite name that TEST_P
// and the instantiation share.
class HttpRelocationTableTest : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(HttpRelocationTableTest, NewTarget) {
  const RelocationCase& R = GetParam();
  // The second value is the port for a proxy setting that names none: "proxy" connects to 3128,
  // while "proxy:8000" connects to 8000.
  const http::THttpProxy Proxy{R.Proxy, "3128"};
  std::string Location;
  http::THttpTarget T = Relocated(Proxy, R.Url, R.Locations, Location);
  // Followed: the next connection goes to the proxy as its setting says now.
  if (Proxy.Used()) http::ProxyEndpoint(Proxy, T.ConnectHost, T.ConnectPort);
  EXPECT_EQ((Target{T.RequestPath, Location, T.ConnectHost, T.ConnectPort, T.ServerHost,
                    http::RelocatedDocumentName(Location)}),
            R.Expected);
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

TEST_P(HttpNoTargetTest, NamesNoTarget) {
  // The value as the header line "Location:<param>" gives it.
  std::string Name, Value;
  // The value goes through the real header splitter because that decides what arrives: leading
  // spaces are dropped but the last character stays, so a line of three spaces yields " " and not
  // an empty string.
  ASSERT_TRUE(http::SplitHeaderField("Location:" + GetParam(), Name, Value));
  for (const char* Proxy : {"", "proxy"}) {
    const http::THttpProxy P{Proxy, "3128"};
    const http::THttpTarget T = http::FirstTarget("http://server/dir/page.htm", P, "").Target;
    // A marker that no location would produce, so that any write to the output shows up when no
    // target is returned.
    std::string Location = "unchanged";
    EXPECT_FALSE(http::NextTarget(T, P, Value, 302, 0, Location).has_value()) << Proxy;
    EXPECT_EQ(Location, "unchanged");
  }
}

// No name function is given, so the cases are numbered; the values themselves could not serve as
// test names, which may not be empty or hold spaces and slashes.
INSTANTIATE_TEST_SUITE_P(Empty, HttpNoTargetTest,
                         ::testing::Values("", " ", "   ", " http://", " http://:81"));

// The same rule through the whole client: with a blank location the 302 is delivered like any
// other answer, with its status, its body and the requested URL as location.
TEST(HttpNoTarget, TheAnswerIsKept) {
  THttpCli C;
  support::HttpEventLog Log;
  support::RecordHttpEvents(C, Log);
  C.SetURL("http://server/dir/page.htm");
  support::CannedResponsePeer Peer;
  // The last argument is the condition that ends the exchange. Waiting for RequestDone means the
  // body has been delivered in full before the checks below look at it.
  ASSERT_TRUE(Peer.Play(C, {"HTTP/1.0 302 Found\r\nLocation: \r\n\r\nthe answer", {}}, nullptr,
                        [&] { return Log.RequestDone > 0; }));
  EXPECT_EQ(Log.Events.Count("LocationChange(http://server/dir/page.htm)"), 0u);
  EXPECT_EQ(C.StatusCode(), 302);
  EXPECT_EQ(Log.Body, "the answer");
  EXPECT_EQ(C.Location(), "http://server/dir/page.htm");
}

TEST(HttpRelocation, AnyStatusWithALocationIsFollowedButACreatedAnswer) {
  const http::THttpProxy Direct;
  const http::THttpTarget T = http::FirstTarget("http://server/a", Direct, "").Target;
  // The status is varied while the location stays the same, to show that a followed relocation
  // does not depend on a 3xx code: 200 and 404 lead to "/made" just as 302 does.
  for (const int Status : {200, 302, 404}) {
    std::string Location;
    const auto Next = http::NextTarget(T, Direct, "/made", Status, 0, Location);
    ASSERT_TRUE(Next.has_value()) << Status;
    EXPECT_EQ(Next->RequestPath, "/made") << Status;
  }
  // 201 Created names the new resource; repeating the request there would store it twice.
  std::string Location;
  EXPECT_FALSE(http::NextTarget(T, Direct, "/made", 201, 0, Location).has_value());
}

// A refusal is an exception, unlike a location that names no target, which returns an empty
// optional and keeps the answer. The status is 302 in each case, so only the scheme or the count
// can cause the refusal.
TEST(HttpRelocation, RefusedTargets) {
  const http::THttpProxy Direct;
  const http::THttpTarget T = http::FirstTarget("http://server/a", Direct, "").Target;
  // The reason quotes the location with its space escaped, "a b" as "a%20b", and with its capitals
  // kept, as in "MAILTO". The third row is a target that would be followed but for the count,
  // which has reached the limit of 20.
  const struct {
    std::string Location;
    int Followed;
    std::string Reason;
  } Cases[] = {
      {"ftp://files.example/a b", 0,
       "Relocation to 'ftp://files.example/a%20b' refused: only http and https URLs are followed"},
      {"MAILTO:a@b", 0,
       "Relocation to 'MAILTO:a@b' refused: only http and https URLs are followed"},
      {"/next", http::kMaxRelocations, "Too many relocations (20)"},
  };
  for (const auto& K : Cases) {
    std::string Location;
    try {
      http::NextTarget(T, Direct, K.Location, 302, K.Followed, Location);
      // Reached only if nothing was thrown. It records the failure without leaving the test, so
      // the remaining cases still run.
      ADD_FAILURE() << K.Location << " was not refused";
    } catch (const EHttpException& E) {
      EXPECT_EQ(E.what(), K.Reason);
      EXPECT_EQ(E.ErrorCode(), httpRelocationRefused);
    }
  }
  // One short of the limit is still followed.
  std::string Location;
  EXPECT_TRUE(
      http::NextTarget(T, Direct, "/next", 302, http::kMaxRelocations - 1, Location).has_value());
}

// A followed relocation, as the client's user sees it: OnLocationChange still sees the
// answer; then that answer is gone and the request goes on to the new target.
TEST(HttpRelocation, FollowingStartsTheNextResponse) {
  // Runs one 302 through the client and looks at it twice: inside OnLocationChange, where the old
  // answer must still be readable, and again once the next request waits for its header, where
  // nothing of that answer may be left.
  THttpCli C;
  support::HttpEventLog Log;
  support::RecordHttpEvents(C, Log);
  C.SetURL("http://server/a");
  int Status = 0;
  std::string FirstHeader, Location;
  // Assigned after RecordHttpEvents, so this is the handler in force when the relocation comes. It
  // has to log the event itself, under the exact name the wait condition below looks for.
  C.OnLocationChange = [&](THttpCli* S) {
    Log.Events.Add("LocationChange");
    Status = S->StatusCode();
    // Copied here because the headers are cleared before the next request waits for its answer;
    // after Play it would be too late to read them.
    FirstHeader = S->ResponseHeaders()[0];
    Location = S->Location();
  };
  support::CannedResponsePeer Peer;
  // The next request goes to the same proxy, which leaves it unanswered: what it shows while
  // it waits there is taken before Play ends it.
  struct {
    std::string Location, DocumentName;
    // The starting values are all ones the checks below reject, so a snapshot that was never taken
    // can't pass for a correct one.
    std::int32_t Status = -1;
    int Headers = -1;
    bool DocBegin = true;
    int RequestDone = -1;
  } Next;
  ASSERT_TRUE(Peer.Play(C, {"HTTP/1.0 302 Found\r\nLocation: /b/c.htm\r\n\r\nignored body", {}},
                        nullptr, [&] {
                          // Both halves are needed. The first request also passes through
                          // hsAwaitingHeader, so the state alone would take the snapshot too
                          // early; the event alone would take it before the next request has been
                          // sent.
                          if (!Log.Events.Has("LocationChange") || C.State() != hsAwaitingHeader)
                            return false;
                          // Filled by position, in the order the members are declared above.
                          Next = {C.Location(),
                                  C.DocumentName(),
                                  C.StatusCode(),
                                  C.ResponseHeaders().Count(),
                                  Log.Events.Has("DocBegin"),
                                  Log.RequestDone};
                          return true;
                        }));
  EXPECT_EQ(Status, 302);
  EXPECT_EQ(FirstHeader, "HTTP/1.0 302 Found");
  EXPECT_EQ(Location, "http://server/b/c.htm");
  EXPECT_EQ(Next.Location, "http://server/b/c.htm");
  EXPECT_EQ(Next.DocumentName, "c.htm");
  // Status 0 and no header lines mean that the 302 has been wiped, so a caller can't mistake it
  // for the answer of the new target.
  EXPECT_EQ(Next.Status, 0);
  EXPECT_EQ(Next.Headers, 0);
  // The body "ignored body" of the relocation answer must not reach the user as a document.
  EXPECT_FALSE(Next.DocBegin);
  // Both requests count as one for the user: the end is not reported while the relocated request
  // is still open.
  EXPECT_EQ(Next.RequestDone, 0);
}

// The POST rule is checked on the function alone, since the loop covers only GET, HEAD and PUT,
// which keep their kind when run through a client.
TEST(HttpRelocation, PostBecomesGetAndOtherKindsStay) {
  EXPECT_EQ(http::KindAfterRelocation(rqPost), rqGet);
  // The client applies the rule to the requests a caller can make.
  for (auto [Kind, After] :
       {std::pair{rqGet, rqGet}, std::pair{rqHead, rqHead}, std::pair{rqPut, rqPut}}) {
    THttpCli C;
    platform::TMemoryStream Upload;
    Upload.WriteBuffer("x", 1);
    // Writing leaves the position after the byte, so it is set back to 0; otherwise an upload that
    // reads from the current position would find nothing to send.
    Upload.SetPosition(0);
    C.SetUploadStream(&Upload);
    C.SetURL("http://server/a");
    bool Changed = false;
    // A kind that none of the cases expects, so a handler that never ran can't look like a match.
    THttpRequest Seen = rqNone;
    C.OnLocationChange = [&](THttpCli* S) {
      Changed = true;
      Seen = S->RequestKind();
    };
    support::CannedResponsePeer Peer;
    // Play ends as soon as the handler has run. The kind is recorded by then, so the request to
    // "/b" needs no answer.
    ASSERT_TRUE(Peer.Play(
        C, {"HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n", {}, support::PeerEnd::Close, Kind},
        nullptr, [&] { return Changed; }));
    EXPECT_EQ(Seen, After);
  }
}

struct CredentialCase {
  const char* Name;
  std::string Proxy;
  std::string Location;
  std::string SentUser;  // whose credentials the new target gets; empty: none
};

class HttpRelocationCredentialsTest : public ::testing::TestWithParam<CredentialCase> {};

// Follows one location and then asks which credentials the resulting target gets. The caller's
// pair is passed in unchanged from the first URL, so sending or withholding it depends on the
// target alone.
TEST_P(HttpRelocationCredentialsTest, GoOnlyWhereTheUserSentThem) {
  const CredentialCase& K = GetParam();
  const http::THttpProxy Proxy{K.Proxy, "3128"};
  const http::THttpStart Start = http::FirstTarget("http://user:pw@server/p", Proxy, "");
  EXPECT_EQ(Start.User, "user");
  EXPECT_EQ(Start.Pass, "pw");
  std::string Location, User, Pass;
  const http::THttpTarget T = Relocated(Proxy, "http://user:pw@server/p", {K.Location}, Location);
  // User starts empty, so a case that sends nothing also checks that no name is left in the
  // output. The returned flag and the name have to agree.
  const bool Sent = http::CredentialsFor(T, Proxy.Used(), Start.User, Start.Pass, User, Pass);
  EXPECT_EQ(Sent, !K.SentUser.empty());
  EXPECT_EQ(User, K.SentUser);
}

INSTANTIATE_TEST_SUITE_P(
    Mend, HttpRelocationCredentialsTest,
    ::testing::Values(
        CredentialCase{"SamePath", "", "/x", "user"}, CredentialCase{"Relative", "", "x", "user"},
        CredentialCase{"SameHost", "", "http://server/x", "user"},
        CredentialCase{"SameHostOtherCaseAndExplicitPort", "", "http://SERVER:80/x", "user"},
        CredentialCase{"OtherHost", "", "http://other/x", ""},
        CredentialCase{"OtherPort", "", "http://server:81/x", ""},
        CredentialCase{"OtherPortWithoutHost", "", "http://:81/x", ""},
        // A relocation's own credentials go to its target only; the user's stay as they are.
        CredentialCase{"OtherHostWithItsOwn", "", "http://u2:p2@other/x", "u2"},
        CredentialCase{"OtherHostWithAUserOnly", "", "http://u2@other/x", ""},
        CredentialCase{"ProxySameHost", "proxy", "/x", "user"},
        CredentialCase{"ProxyOtherHost", "proxy", "http://other/x", ""},
        CredentialCase{"ProxyOtherHostWithItsOwn", "proxy", "http://a:b@other/x", "a"},
        CredentialCase{"SameHostHttps", "", "https://server/x", ""},
        CredentialCase{"SameHostHttpsOnPort80", "", "https://server:80/x", ""},
        CredentialCase{"HttpsWithItsOwn", "", "https://u2:p2@other/x", "u2"},
        CredentialCase{"ProxySameHostHttps", "proxy", "https://server/x", ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(HttpRelocation, CredentialsGivenForHttpsStayWithHttps) {
  for (const auto& [Location, Sent] :
       {std::pair{"http://server/x", false}, std::pair{"http://server:443/x", false},
        std::pair{"/x", true}, std::pair{"https://SERVER:443/x", true}}) {
    SCOPED_TRACE(Location);
    std::string L, User, Pass;
    const http::THttpTarget T = Relocated({}, "https://user:pw@server/p", {Location}, L);
    EXPECT_EQ(http::CredentialsFor(T, false, "user", "pw", User, Pass), Sent);
  }
}

TEST(HttpRelocation, CredentialsComeBackWithTheOriginalHost) {
  std::string L, User, Pass;
  const http::THttpTarget T =
      Relocated({}, "http://user:pw@server/p", {"http://other/x", "http://server/y"}, L);
  EXPECT_TRUE(http::CredentialsFor(T, false, "user", "pw", User, Pass));
  EXPECT_EQ(User, "user");
  EXPECT_EQ(Pass, "pw");
}

}  // namespace
