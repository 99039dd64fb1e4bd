// Reception of a response: every canned response reaches the client over loopback whole,
// cut at every single byte boundary, one byte at a time and cut at random points; the
// outcome must be the same each time (except where the response's meaning depends on what
// arrived together, as with an error answer's body).

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "support/CannedResponse.h"
#include "support/HttpEvents.h"
#include "support/Pump.h"

using Lines = std::vector<std::string>;

namespace {

// Everything a response leaves behind in the client.
struct Outcome {
  int Status = 0;
  std::string Reason;
  std::string ContentType;
  // -1 when the response states no usable length.
  std::int64_t ContentLength = 0;
  // The lines as they came, without their line ends, the status line first.
  Lines Headers;
  std::string Body;    // as OnDocData saw it
  std::string Stored;  // as ResponseStream received it
  std::string DocumentName;
  std::string AcceptRanges, RangeBegin, RangeEnd;
  // The number of DocData events depends on how the bytes were cut, so runs of them are folded
  // before outcomes are compared.
  std::vector<std::string> Events;  // DocData folded
  int RequestDone = 0;
  // Compares member by member, so a field added above takes part in the comparison of cuts without
  // further work.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this overload by the argument's type and uses it to describe the two outcomes
// when a comparison fails.
void PrintTo(const Outcome& O, std::ostream* Os) {
  *Os << "status " << O.Status << " '" << O.Reason << "' type '" << O.ContentType << "' len "
      << O.ContentLength << " body '" << O.Body << "' stored '" << O.Stored << "' doc '"
      << O.DocumentName << "' events:";
  for (const auto& E : O.Events) *Os << " " << E;
}

using Setup = std::function<void(THttpCli&)>;

// Sends Response to a fresh client's request in the given pieces, then closes the
// connection.
Outcome Receive(const std::string& Url, const std::string& Response,
                const std::vector<std::size_t>& Pieces, const Setup& Prepare = nullptr) {
  THttpCli C;
  support::HttpEventLog Log;
  support::RecordHttpEvents(C, Log);
  platform::TMemoryStream Stream;
  C.SetResponseStream(&Stream);
  C.SetURL(Url);
  // Runs after the defaults are in place so that a case can replace them: StreamRefusesTheBody
  // swaps the response stream and HandlerFails puts in its own OnHeaderData.
  if (Prepare) Prepare(C);
  support::CannedResponsePeer Peer;
  // The events of the request's start are no part of what the response leaves behind.
  EXPECT_TRUE(Peer.Play(
      C, {Response, Pieces, support::PeerEnd::Close}, [&] { Log.Events.Clear(); },
      [&] { return Log.RequestDone > 0; }));
  // Pumped once more before anything is read, so that a late event or a second RequestDone would
  // show up in the outcome.
  support::PumpPending();
  Outcome O;
  O.Status = C.StatusCode();
  O.Reason = C.ReasonPhrase();
  O.ContentType = C.ContentType();
  O.ContentLength = C.ContentLength();
  for (const auto& H : C.ResponseHeaders()) O.Headers.push_back(H);
  O.Body = Log.Body;
  // Taken by length, since a body may contain zero bytes.
  O.Stored.assign(Stream.Data(), static_cast<std::size_t>(Stream.Size()));
  O.DocumentName = C.DocumentName();
  O.AcceptRanges = C.AcceptRanges();
  O.RangeBegin = C.ContentRangeBegin();
  O.RangeEnd = C.ContentRangeEnd();
  O.Events = support::FoldData(Log.Events.Events());
  O.RequestDone = Log.RequestDone;
  return O;
}

// Ways to cut a response of Size bytes: whole, at every single boundary, byte by byte,
// and at random points.
std::vector<std::vector<std::size_t>> Cuts(std::size_t Size) {
  // The order matters to HttpBrokenResponseTest, which indexes into the list: element 0 is the
  // whole, 1 to Size-1 are the cuts in two, element Size is byte by byte, and 40 random ones
  // follow. For Size 3 it starts {3}, {1,2}, {2,1}, {1,1,1}.
  std::vector<std::vector<std::size_t>> All{{Size}};
  for (std::size_t K = 1; K < Size; ++K) All.push_back({K, Size - K});
  All.push_back(std::vector<std::size_t>(Size, 1));
  // A fixed seed makes a failing cut come back on the next run.
  std::mt19937 Random(20240611);
  for (int Run = 0; Run < 40; ++Run) {
    std::vector<std::size_t> Pieces;
    for (std::size_t Left = Size; Left > 0;) {
      // Between 1 and 40 bytes, but no more than what is left, so the pieces add up to exactly
      // Size and Left cannot drop below zero.
      std::size_t N =
          std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(Left, 40))(Random);
      Pieces.push_back(N);
      Left -= N;
    }
    All.push_back(Pieces);
  }
  return All;
}

struct ResponseCase {
  const char* Name;
  std::string Url;
  std::string Response;
  // Applied to the uncut delivery; the cut ones are then held against that outcome as a whole.
  std::function<void(const Outcome&)> Check;
  Setup Prepare = nullptr;
};

// Its last segment is what DocumentName becomes, here "page.htm".
const std::string kPage = "http://server/dir/page.htm";

// The usual tail of events for a response with a body that ends when the server closes.
void ExpectBodyEnd(const Outcome& O) {
  // Stepping back five events from the end is valid only if there are that many. A failed ASSERT
  // leaves this helper, not the test that called it.
  ASSERT_GE(O.Events.size(), 5u);
  // The document ends before the client goes idle, and RequestDone comes last, with 0 for success.
  EXPECT_EQ(
      Lines(O.Events.end() - 5, O.Events.end()),
      (Lines{"DocBegin", "DocData*", "DocEnd", "StateChange(hsIdle)", "RequestDone(rqGet,0)"}));
}

std::vector<ResponseCase> Cases() {
  // 8 characters of name, colon and space plus 8182 make 8190; with CR and LF that is 8192 bytes.
  // FullBufferWithoutLineEnd below sends 8192 bytes with no line end and is refused, so this line
  // is right at the limit.
  const std::string Long = "X-Long: " + std::string(8182, 'a');  // 8190 characters
  return {
      {"StatusAndFields", kPage,
       "HTTP/1.1 206 Partial Content\r\nContent-Type: Text/HTML; Charset=X\r\nContent-Length: 5\r\n"
       "Accept-Ranges: bytes\r\nContent-Range: bytes 100-199/1000\r\n\r\nhello",
       [](const Outcome& O) {
         EXPECT_EQ(O.Status, 206);
         EXPECT_EQ(O.Reason, "Partial Content");
         // The value is put in lower case as a whole, parameters included, while the stored header
         // line below keeps its spelling.
         EXPECT_EQ(O.ContentType, "text/html; charset=x");
         EXPECT_EQ(O.ContentLength, 5);
         EXPECT_EQ(O.AcceptRanges, "bytes");
         EXPECT_EQ(O.RangeBegin, "100");
         EXPECT_EQ(O.RangeEnd, "199");
         EXPECT_EQ(O.Body, "hello");
         EXPECT_EQ(O.Stored, "hello");
         EXPECT_EQ(O.DocumentName, "page.htm");
         EXPECT_EQ(O.Headers, (Lines{"HTTP/1.1 206 Partial Content",
                                     "Content-Type: Text/HTML; Charset=X", "Content-Length: 5",
                                     "Accept-Ranges: bytes", "Content-Range: bytes 100-199/1000"}));
         EXPECT_EQ(O.Events.at(0), "HeaderBegin");
         EXPECT_EQ(O.Events.at(1), "HeaderData(HTTP/1.1 206 Partial Content)");
         // Five HeaderData events, one for each header line, take indexes 1 to 5. The state
         // changes before HeaderEnd is raised, so a HeaderEnd handler already finds the client
         // receiving the body.
         EXPECT_EQ(O.Events.at(6), "StateChange(hsReceivingBody)");
         EXPECT_EQ(O.Events.at(7), "HeaderEnd");
         // This body is complete after the stated 5 bytes, yet ends with the same events as one
         // that runs until the close.
         ExpectBodyEnd(O);
       }},
      {"LfOnlyLines", kPage, "HTTP/1.0 200 OK\nX-A: 1\n\nbody\n",
       [](const Outcome& O) {
         EXPECT_EQ(O.Status, 200);
         // A lone LF ends a line and an empty LF line ends the header; the LF in the body is left
         // as it is.
         EXPECT_EQ(O.Headers, (Lines{"HTTP/1.0 200 OK", "X-A: 1"}));
         EXPECT_EQ(O.Body, "body\n");
       }},
      {"CrInsideALineStays", kPage, "HTTP/1.0 200 OK\r\nX-A: a\rb\r\nX-B: c\r\r\n\r\n",
       [](const Outcome& O) {
         // Just the one CR directly before the LF belongs to the line end. "X-B: c\r\r\n"
         // therefore keeps its first CR.
         EXPECT_EQ(O.Headers, (Lines{"HTTP/1.0 200 OK", "X-A: a\rb", "X-B: c\r"}));
         EXPECT_EQ(O.Body, "");
       }},
      {"LineOf8190CharactersIsAccepted", kPage, "HTTP/1.0 200 OK\r\n" + Long + "\r\n\r\nok",
       [Long](const Outcome& O) {
         EXPECT_EQ(O.Status, 200);
         EXPECT_EQ(O.Headers, (Lines{"HTTP/1.0 200 OK", Long}));
         EXPECT_EQ(O.Body, "ok");
       }},
      {"OtherVersionsAreNoStatusLine", kPage,
       "HTTP/1.2 200 OK\r\nHTTP/2 200\r\nhttp/1.0 201 x\r\n\r\nx",
       [](const Outcome& O) {
         // Neither another version nor a lower case "http" is taken as a status line, so Status
         // keeps its 0. The three lines are still stored as headers, and the body after the blank
         // line is still received.
         EXPECT_EQ(O.Status, 0);
         EXPECT_EQ(O.Reason, "");
         EXPECT_EQ(O.Headers, (Lines{"HTTP/1.2 200 OK", "HTTP/2 200", "http/1.0 201 x"}));
         EXPECT_EQ(O.Body, "x");
       }},
      {"SpaceBeforeColonIsNoField", kPage, "HTTP/1.0 200 OK\r\nContent-Length : 10\r\n\r\nabc",
       [](const Outcome& O) {
         // With a space before the colon the name does not match, so no length is known and the
         // body runs until the server closes.
         EXPECT_EQ(O.ContentLength, -1);
         EXPECT_EQ(O.Body, "abc");
       }},
      {"FieldNamesInAnyCase", kPage,
       "HTTP/1.0 200 OK\r\ncontent-LENGTH:10\r\nCONTENT-TYPE:Text/Plain\r\n\r\n",
       [](const Outcome& O) {
         // Reports what the header stated, although no body byte follows. No space is needed after
         // the colon.
         EXPECT_EQ(O.ContentLength, 10);
         EXPECT_EQ(O.ContentType, "text/plain");
       }},
      {"LengthIsTrimmed", kPage, "HTTP/1.0 200 OK\r\nContent-Length: \t 7 \t\r\n\r\n1234567",
       [](const Outcome& O) { EXPECT_EQ(O.ContentLength, 7); }},
      {"LengthBeyond32Bits", kPage, "HTTP/1.0 200 OK\r\nContent-Length: 5000000000\r\n\r\nab",
       [](const Outcome& O) { EXPECT_EQ(O.ContentLength, 5000000000LL); }},
      {"NoLengthBodyUntilClose", kPage, "HTTP/1.0 200 OK\r\n\r\n" + std::string(300, 'z'),
       [](const Outcome& O) {
         EXPECT_EQ(O.ContentLength, -1);
         EXPECT_EQ(O.Body, std::string(300, 'z'));
         ExpectBodyEnd(O);
       }},
      {"BodyEndsAtTheStatedLength", kPage, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef",
       [](const Outcome& O) {
         // "cdef" lies beyond the stated 2 bytes and reaches neither OnDocData nor the stream,
         // even when it arrives in the same piece.
         EXPECT_EQ(O.Body, "ab");
         EXPECT_EQ(O.Stored, "ab");
       }},
      {"ContentLengthZeroEndsAtTheHeader", kPage,
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nnot part of it",
       [](const Outcome& O) {
         EXPECT_EQ(O.ContentLength, 0);
         EXPECT_EQ(O.Body, "");
         // A body of length 0 skips the whole document stage: no hsReceivingBody, no DocBegin and
         // no DocEnd, and the client goes from HeaderEnd straight to idle.
         EXPECT_EQ(O.Events, (Lines{"HeaderBegin", "HeaderData(HTTP/1.0 200 OK)",
                                    "HeaderData(Content-Length: 0)", "HeaderEnd",
                                    "StateChange(hsIdle)", "RequestDone(rqGet,0)"}));
       }},
      {"ExeServedAsHtmlIsStoredAsHtm", "http://server/setup.exe",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>",
       [](const Outcome& O) { EXPECT_EQ(O.DocumentName, "setup.htm"); }},
      {"NameWithoutExtensionServedAsHtml", "http://server/download",
       "HTTP/1.0 200 OK\r\nContent-Type: TEXT/HTML\r\n\r\n<p>",
       [](const Outcome& O) { EXPECT_EQ(O.DocumentName, "download.htm"); }},
      {"OtherExtensionStays", "http://server/page.asp",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>",
       [](const Outcome& O) { EXPECT_EQ(O.DocumentName, "page.asp"); }},
      {"HtmlWithParametersIsNotCorrected", "http://server/setup.exe",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>",
       [](const Outcome& O) { EXPECT_EQ(O.DocumentName, "setup.exe"); }},
      {"DocumentWithoutHeader", kPage, "<HTML>\r\n<body>x</body>\n</html>",
       [](const Outcome& O) {
         EXPECT_EQ(O.Status, 0);
         // Supplied by the client, since the response has no header to state it.
         EXPECT_EQ(O.ContentType, "text/html");
         EXPECT_TRUE(O.Headers.empty());
         // The line that revealed the missing header is itself part of the document, so it goes
         // into the body together with its CR and LF.
         EXPECT_EQ(O.Body, "<HTML>\r\n<body>x</body>\n</html>");
         EXPECT_EQ(O.Stored, O.Body);
         EXPECT_EQ(O.Events.at(0), "HeaderBegin");
         // No HeaderData comes between HeaderBegin and this, because no line was accepted as a
         // header.
         EXPECT_EQ(O.Events.at(1), "StateChange(hsReceivingBody)");
         EXPECT_EQ(O.Events.at(2), "HeaderEnd");
         ExpectBodyEnd(O);
       }},
      {"HtmlLineInsideTheHeaderKeepsTheContentType", kPage,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n<html>hi\n</html>\r\n",
       [](const Outcome& O) {
         EXPECT_EQ(O.Status, 200);
         // An <html> line ends the header without a blank line, as in DocumentWithoutHeader, but a
         // type the server has already stated is not replaced by text/html.
         EXPECT_EQ(O.ContentType, "text/plain");
         EXPECT_EQ(O.Headers, (Lines{"HTTP/1.0 200 OK", "Content-Type: text/plain"}));
         EXPECT_EQ(O.Body, "<html>hi\n</html>\r\n");
       }},
      {"SetCookieIsReportedUnchanged", kPage, "HTTP/1.0 200 OK\r\nSet-Cookie:  a=b; path=/\r\n\r\n",
       [](const Outcome& O) {
         // The cookie is reported before the HeaderData of its own line. The two spaces after the
         // colon are dropped from the cookie but stay in the header line.
         EXPECT_EQ(O.Events.at(2), "Cookie(a=b; path=/)");
         EXPECT_EQ(O.Events.at(3), "HeaderData(Set-Cookie:  a=b; path=/)");
       }},
      {"ValueSpacesAreSkippedButNeverTheLastCharacter", kPage,
       "HTTP/1.0 200 OK\r\nContent-Type:   text/plain\r\nAccept-Ranges: \r\n\r\n",
       [](const Outcome& O) {
         EXPECT_EQ(O.ContentType, "text/plain");
         // Skipping stops at the last character of the line, so a value made of one space comes
         // out as that space and not as empty.
         EXPECT_EQ(O.AcceptRanges, " ");
       }},
      {"EmptyReason", kPage, "HTTP/1.0 200\r\n\r\n",
       [](const Outcome& O) {
         EXPECT_EQ(O.Status, 200);
         EXPECT_EQ(O.Reason, "");
       }},
  };
}

class HttpResponseTest : public ::testing::TestWithParam<ResponseCase> {};

// The uncut delivery serves as the reference: it is checked in detail once, and every other way of
// cutting has to reproduce it. Each delivery has its own client, so nothing carries over between
// cuts.
TEST_P(HttpResponseTest, SameOutcomeHoweverTheBytesArrive) {
  const ResponseCase& C = GetParam();
  const Outcome Whole = Receive(C.Url, C.Response, {C.Response.size()}, C.Prepare);
  C.Check(Whole);
  EXPECT_EQ(Whole.RequestDone, 1);
  for (const auto& Pieces : Cuts(C.Response.size())) {
    const Outcome Cut = Receive(C.Url, C.Response, Pieces, C.Prepare);
    // ASSERT stops at the first cut that differs, since a long response has thousands of them.
    ASSERT_EQ(Cut, Whole) << "in " << Pieces.size() << " pieces, the first of " << Pieces[0];
  }
}

// Case names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Canned, HttpResponseTest, ::testing::ValuesIn(Cases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(HttpErrorAnswer, OnlyTheBodyThatCameWithTheHeaderIsKept) {
  const std::string Header = "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n";
  const std::string Body = "<p>first</p><p>second</p>";
  const std::string Response = Header + Body;
  // Cut anywhere: what shares the piece that ends the header is kept, nothing after it.
  for (std::size_t K = 1; K < Response.size(); ++K) {
    const Outcome O = Receive(kPage, Response, {K, Response.size() - K});
    // The header is 51 bytes and the body 25. A cut at 20 leaves the header's end and the whole
    // body in the second piece, so all is kept. At 51 the first piece holds just the header and
    // nothing is kept. At 60 the first 9 body bytes came along, so "<p>first<" is kept.
    const std::string Kept = K < Header.size()    ? Body
                             : K == Header.size() ? std::string()
                                                  : Body.substr(0, K - Header.size());
    ASSERT_EQ(O.Body, Kept) << K;
    ASSERT_EQ(O.Stored, Kept) << K;
    ASSERT_EQ(O.Status, 404);
    ASSERT_EQ(O.Reason, "Not Found");
    ASSERT_EQ(O.RequestDone, 1);
    // An error status from the server is still a completed request, hence error 0, unlike the
    // broken responses below.
    ASSERT_EQ(O.Events.back(), "RequestDone(rqGet,0)");
  }
  // Pieces of 63, 6 and 7 bytes: the first carries the header and the 12 bytes of "<p>first</p>",
  // and the other two are dropped.
  const Outcome Three = Receive(kPage, Response, {Header.size() + 12, 6, Body.size() - 18});
  EXPECT_EQ(Three.Body, "<p>first</p>");
}

// A broken response ends the request at once, as a failure with a clear reason.
struct FailureCase {
  const char* Name;
  std::string Response;
  // What ReasonPhrase returns afterwards: the client's own text in place of the server's.
  std::string Reason;
  int Error;  // reported by OnRequestDone
  Setup Prepare = nullptr;
};

class HttpBrokenResponseTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpBrokenResponseTest, EndsTheRequestWithAReason) {
  const FailureCase& F = GetParam();
  const Outcome Whole = Receive(kPage, F.Response, {F.Response.size()}, F.Prepare);
  // A broken response is reported as 404 whatever the server sent, even after "200 OK". The reason
  // text and the nonzero error tell it from a real 404.
  EXPECT_EQ(Whole.Status, 404);
  EXPECT_EQ(Whole.Reason, F.Reason);
  EXPECT_EQ(Whole.RequestDone, 1);
  EXPECT_EQ(Whole.Events.back(), "RequestDone(rqGet," + std::to_string(F.Error) + ")");
  // A failure also passes through idle before RequestDone, in the same order as a success.
  EXPECT_EQ(Whole.Events.at(Whole.Events.size() - 2), "StateChange(hsIdle)");
  // Index Size is the byte by byte cut. The loop starts one before it, at the cut that splits off
  // the last byte, and runs on through the random ones.
  const auto All = Cuts(F.Response.size());
  // Byte by byte and at random: the same end.
  for (std::size_t I = F.Response.size() - 1; I < All.size(); ++I)
    ASSERT_EQ(Receive(kPage, F.Response, All[I], F.Prepare), Whole) << I;
}

// A stream that takes nothing.
class FullStream : public platform::TMemoryStream {
 public:
  // Reports 0 bytes written, which the client has to treat as an error and not as progress.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
};
// Lives outside the cases because their lambdas capture nothing and the stream must outlast the
// client that writes to it. It stores nothing, so sharing it between runs is harmless.
FullStream gFull;

INSTANTIATE_TEST_SUITE_P(
    Broken, HttpBrokenResponseTest,
    ::testing::Values(
        FailureCase{"LineTooLong",
                    "HTTP/1.0 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\nbody",
                    "HTTP line too long", 4},
        FailureCase{"FullBufferWithoutLineEnd", std::string(8192, 'h'), "HTTP line too long", 4},
        FailureCase{"UnreadableStatus", "HTTP/1.1 2x0 OK\r\n\r\nbody",
                    "Invalid status line: '2x0' is not a valid status code", 10},
        FailureCase{"ShortStatusLine", "HTTP/1.0\r\n\r\nbody",
                    "Invalid status line: '' is not a valid status code", 10},
        FailureCase{"UnreadableLength", "HTTP/1.0 200 OK\r\nContent-Length: 12ab\r\n\r\nbody",
                    "Invalid Content-Length: '12ab'", 9},
        FailureCase{"StreamRefusesTheBody", "HTTP/1.0 200 OK\r\n\r\nbody", "Stream write error", 11,
                    [](THttpCli& C) { C.SetResponseStream(&gFull); }},
        FailureCase{"HandlerFails", "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\nbody", "handler says no", 14,
                    [](THttpCli& C) {
                      // Replaces any OnHeaderData set earlier in Receive and throws at the first
                      // header line, the status line.
                      C.OnHeaderData = [](THttpCli*) {
                        // The exception must not escape to the caller: its text becomes the reason
                        // phrase and the request ends with error 14.
                        throw std::runtime_error("handler says no");
                      };
                    }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(HttpBrokenResponse, OverlongLineRaisesHeaderEndAndNoBody) {
  const Outcome O =
      Receive(kPage, "HTTP/1.0 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\nbody", {9100});
  // The status line was already complete and is reported. The overlong line gets no HeaderData,
  // but HeaderEnd is still raised to match HeaderBegin, and no document events follow.
  EXPECT_EQ(O.Events, (Lines{"HeaderBegin", "HeaderData(HTTP/1.0 200 OK)", "HeaderEnd",
                             "StateChange(hsIdle)", "RequestDone(rqGet,4)"}));
  EXPECT_EQ(O.Body, "");
}

// Uses one client for both requests on purpose, since what is checked is the state that survives
// an abort.
TEST(HttpResponseStart, LeftOverBytesOfAnAbortedResponseAreNotSeenAgain) {
  THttpCli C;
  C.SetURL(kPage);
  // Counts over both requests: 1 once the aborted one has ended, 2 after the second.
  int Done = 0;
  C.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t) { ++Done; };
  // Half a header line waits in the receive buffer when the request is aborted.
  bool Unfinished = false;
  // One stored header means the status line has been handled. "X-Unfinished: abc" has no line end,
  // so it cannot become the second.
  C.OnHeaderData = [&](THttpCli* S) { Unfinished = S->ResponseHeaders().Count() == 1; };
  support::CannedResponsePeer First;
  ASSERT_TRUE(First.Play(
      C, {"HTTP/1.0 200 OK\r\nX-Unfinished: abc", {}, support::PeerEnd::KeepOpen}, nullptr, [&] {
        // This condition is evaluated repeatedly; the check for hsIdle keeps an already ended
        // request from being aborted again.
        if (Unfinished && C.State() != hsIdle) C.Abort();
        return Done == 1;
      }));
  C.OnHeaderData = nullptr;
  support::CannedResponsePeer Second;
  ASSERT_TRUE(Second.Play(C, {"HTTP/1.0 201 Fresh\r\n\r\n", {}, support::PeerEnd::Close}, nullptr,
                          [&] { return Done == 2; }));
  // Had "X-Unfinished: abc" stayed in the buffer, the new status line would have been appended to
  // it and not recognised, leaving neither this status nor a clean first header.
  EXPECT_EQ(C.StatusCode(), 201);
  ASSERT_EQ(C.ResponseHeaders().Count(), 1);
  EXPECT_EQ(C.ResponseHeaders()[0], "HTTP/1.0 201 Fresh");
}

}  // namespace
