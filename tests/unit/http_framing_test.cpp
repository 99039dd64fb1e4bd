// How a response ends: by its Content-Length, by its last chunk, or by the close; and which
// ends are failures. Each case arrives over loopback whole and one byte at a time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "platform/SocketLibrary.h"
#include "support/CannedResponse.h"
#include "support/HttpEvents.h"
#include "support/Pump.h"

namespace {

// What is left of one request, copied out because the client, its event log and its stream end
// with Respond. Body is what the events delivered and Stored what the response stream received;
// the two should agree.
struct Ended {
  int Status = 0;
  std::string Reason;
  std::string Done;  // the RequestDone event, "" when none came
  int DoneCount = 0;
  std::string Body;
  std::string Stored;
  std::vector<std::string> Headers;
  std::int64_t ContentLength = 0;
  bool Idle = false;
};

using TEnd = support::PeerEnd;

// Plays one canned response to a new client and returns what it made of it. Client, log, stream
// and peer are made afresh on every call, so no case can see the state of another.
Ended Respond(const std::string& Response, TEnd End, std::size_t Piece, THttpRequest Kind = rqGet) {
  THttpCli C;
  support::HttpEventLog Log;
  support::RecordHttpEvents(C, Log);
  platform::TMemoryStream Stream;
  C.SetResponseStream(&Stream);
  C.SetURL("http://server/doc");
  std::vector<std::size_t> Pieces;
  // Cuts the response into lengths that add up to its size: 12 bytes in pieces of 5 give 5, 5 and
  // 2. An empty response gives no pieces.
  for (std::size_t Pos = 0; Pos < Response.size(); Pos += Piece)
    Pieces.push_back(std::min(Piece, Response.size() - Pos));
  support::CannedResponsePeer Peer;
  EXPECT_TRUE(
      Peer.Play(C, {Response, Pieces, End, Kind}, nullptr, [&] { return Log.RequestDone > 0; }));
  // Play stops waiting at the first RequestDone. What is still pending runs here, before the
  // counts are read, so that a second RequestDone would show in DoneCount.
  support::PumpPending();
  Ended E;
  E.Status = C.StatusCode();
  E.Reason = C.ReasonPhrase();
  // rfind from position 0 is a test for the prefix. If several events match, the last one is kept.
  for (const auto& Ev : Log.Events.Events())
    if (Ev.rfind("RequestDone", 0) == 0) E.Done = Ev;
  E.DoneCount = Log.RequestDone;
  E.Body = Log.Body;
  E.Stored.assign(Stream.Data(), static_cast<std::size_t>(Stream.Size()));
  for (const auto& H : C.ResponseHeaders()) E.Headers.push_back(H);
  E.ContentLength = C.ContentLength();
  E.Idle = C.State() == hsIdle;
  return E;
}

// The status line alone, without the blank line that ends a header. The cases append their fields
// and that blank line themselves, or leave it out to cut the header short.
const std::string Ok = "HTTP/1.0 200 OK\r\n";
// The reason expected when the peer resets the connection; 10054 is then also the error in
// RequestDone.
const std::string Reset = WinsockErrorText(10054) + " (Error #10054)";

TEST(HttpFraming, HowAResponseEnds) {
  const struct {
    const char* Name;
    std::string Response;
    TEnd End;
    // What the client reports, not what the server sent: a failed request ends as 404 even after a
    // "200 OK" line, and a document that came without any header ends as 0.
    int Status;
    std::string Reason;  // "" : not checked (the server's own)
    // The second value in the RequestDone event, 0 for success. In these tests 5 is an end before
    // any response, 6 inside the header, 7 inside the body, 8 a header too large, 9 a bad length
    // or chunk, 10 a bad status code, 11 a stream that refused the data and 12 a refused
    // relocation.
    int Error;
    // A failure does not take back what came before it: a body cut after 5 of 10 bytes still
    // delivers "hello".
    std::string Body;
    // Comes last and has a default, so that cases other than HEAD can leave it out.
    THttpRequest Kind = rqGet;
  } Cases[] = {
      {"length reached, the rest dropped", Ok + "Content-Length: 5\r\n\r\nhelloEXTRA",
       TEnd::KeepOpen, 200, "OK", 0, "hello"},
      {"length reached, later close changes nothing", Ok + "Content-Length: 5\r\n\r\nhello",
       TEnd::Close, 200, "OK", 0, "hello"},
      {"body cut short", Ok + "Content-Length: 10\r\n\r\nhello", TEnd::Close, 404,
       "Connection closed after 5 of 10 bytes", 7, "hello"},
      {"body reset", Ok + "Content-Length: 10\r\n\r\nhello", TEnd::Reset, 404, Reset, 10054,
       "hello"},
      {"no response at all", "", TEnd::Close, 404, "Connection closed before any response", 5, ""},
      {"no complete status line", "HTTP/1.0 20", TEnd::Close, 404,
       "Connection closed before any response", 5, ""},
      {"reset before any response", "", TEnd::Reset, 404, Reset, 10054, ""},
      {"closed inside the header", Ok + "Content-Type: text/plain\r\n", TEnd::Close, 404,
       "Connection closed before the end of the response header", 6, ""},
      {"reset inside the header", Ok, TEnd::Reset, 404, Reset, 10054, ""},
      {"no length: the close ends it", Ok + "\r\nabc", TEnd::Close, 200, "OK", 0, "abc"},
      {"no length: a reset is a failure", Ok + "\r\nabc", TEnd::Reset, 404, Reset, 10054, "abc"},
      {"two different lengths", Ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
       TEnd::Close, 404, "Invalid Content-Length: 5 and 6", 9, ""},
      {"the same length twice", Ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
       TEnd::KeepOpen, 200, "OK", 0, "hello"},
      {"a list of equal lengths", Ok + "Content-Length: 3, 3\r\n\r\nabc", TEnd::KeepOpen, 200, "OK",
       0, "abc"},
      {"a list of different lengths", Ok + "Content-Length: 3, 4\r\n\r\nabc", TEnd::Close, 404,
       "Invalid Content-Length: '3, 4'", 9, ""},
      {"negative length", Ok + "Content-Length: -5\r\n\r\nhello", TEnd::Close, 404,
       "Invalid Content-Length: '-5'", 9, ""},
      {"chunked", Ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nX",
       TEnd::KeepOpen, 200, "OK", 0, "hello world"},
      {"chunked wins over a length",
       Ok + "Content-Length: 2\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       TEnd::KeepOpen, 200, "OK", 0, "abc"},
      {"malformed chunk", Ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n", TEnd::Close,
       404, "Malformed chunk size", 9, "abc"},
      {"chunked body cut short", Ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", TEnd::Close,
       404, "Connection closed after 3 bytes, inside a chunked body", 7, "hel"},
      {"HEAD has no body", Ok + "Content-Length: 5\r\n\r\n", TEnd::KeepOpen, 200, "OK", 0, "",
       rqHead},
      {"204 has no body", "HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\nhello",
       TEnd::KeepOpen, 204, "No Content", 0, ""},
      {"304 has no body", "HTTP/1.0 304 Not Modified\r\n\r\nhello", TEnd::KeepOpen, 304,
       "Not Modified", 0, ""},
      {"interim answer skipped",
       "HTTP/1.1 100 Continue\r\n\r\n" + Ok + "Content-Length: 2\r\n\r\nhi", TEnd::KeepOpen, 200,
       "OK", 0, "hi"},
      {"status not a number", "HTTP/1.0 2x0 OK\r\n\r\n", TEnd::Close, 404,
       "Invalid status line: '2x0' is not a valid status code", 10, ""},
      {"a document without header runs to the close", "<html>\r\n<body>x</body>\r\n", TEnd::Close,
       0, "", 0, "<html>\r\n<body>x</body>\r\n"},
      {"relocation to another scheme refused",
       "HTTP/1.0 302 Found\r\nLocation: ftp://files.example/a b\r\n\r\n", TEnd::Close, 404,
       "Relocation to 'ftp://files.example/a%20b' refused: only http and https URLs are followed",
       12, ""},
      {"mailto refused", "HTTP/1.0 302 Found\r\nLocation: mailto:a@b\r\n\r\n", TEnd::Close, 404,
       "Relocation to 'mailto:a@b' refused: only http and https URLs are followed", 12, ""},
  };
  for (const auto& C : Cases) {
    // A piece one byte longer than the response still sends it whole, as Respond limits each piece
    // to what is left.
    for (const std::size_t Piece : {C.Response.size() + 1, std::size_t{1}}) {
      SCOPED_TRACE(std::string(C.Name) + (Piece == 1 ? ", byte by byte" : ", whole"));
      const Ended E = Respond(C.Response, C.End, Piece, C.Kind);
      EXPECT_TRUE(E.Idle);
      EXPECT_EQ(E.DoneCount, 1);
      EXPECT_EQ(E.Status, C.Status);
      // The headerless document has no reason phrase to compare, so an empty entry skips the
      // check.
      if (!C.Reason.empty()) {
        EXPECT_EQ(E.Reason, C.Reason);
      }
      EXPECT_EQ(E.Done, "RequestDone(" + support::HttpRequestName(C.Kind) + "," +
                            std::to_string(C.Error) + ")");
      EXPECT_EQ(E.Body, C.Body);
      EXPECT_EQ(E.Stored, C.Body);
    }
  }
}

// Chunked framing overrides a stated length, and the client then reports -1 for unknown rather
// than 99. The second response shows that an interim answer leaves no trace: its status line and
// its X-Interim field are both gone from the headers.
TEST(HttpFraming, ChunkedBodyStatesNoLengthAndInterimLinesAreNotKept) {
  Ended E =
      Respond(Ok + "Transfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n1\r\nx\r\n0\r\n\r\n",
              TEnd::KeepOpen, 4);
  EXPECT_EQ(E.ContentLength, -1) << "the chunks, not the stated length, framed the body";
  E = Respond("HTTP/1.0 100 Continue\r\nX-Interim: 1\r\n\r\n" + Ok + "\r\n", TEnd::Close, 3);
  EXPECT_EQ(E.Headers, std::vector<std::string>{"HTTP/1.0 200 OK"});
}

TEST(HttpFraming, HeaderTooLargeEndsTheRequest) {
  // The status line counts as a header line, so adding kMaxHeaderLines fields goes one over the
  // limit.
  std::string ManyLines = Ok;
  for (int I = 0; I < THttpCli::kMaxHeaderLines; ++I)
    ManyLines += "X-Line: " + std::to_string(I) + "\r\n";
  std::string ManyBytes = Ok;
  // Grows by about 8000 bytes a line and stops once the byte limit has been passed, to reach that
  // limit with few lines.
  while (ManyBytes.size() <= THttpCli::kMaxHeaderBytes)
    ManyBytes += "X-Big: " + std::string(8000, 'b') + "\r\n";
  for (const std::string& Response : {ManyLines, ManyBytes}) {
    const Ended E = Respond(Response + "\r\nbody", TEnd::Close, 8192);
    EXPECT_EQ(E.Status, 404);
    EXPECT_EQ(E.Reason, "Header too large");
    EXPECT_EQ(E.Done, "RequestDone(rqGet,8)");
    // The line that breaks the limit must not be stored either, so the list stays within the
    // maximum even on failure.
    EXPECT_LE(E.Headers.size(), static_cast<std::size_t>(THttpCli::kMaxHeaderLines));
    EXPECT_EQ(E.Body, "");
  }
  // Just within both limits is accepted.
  std::string Within = Ok;
  // Counts from 1 because the status line takes one place: the total is exactly kMaxHeaderLines,
  // which must still be accepted.
  for (int I = 1; I < THttpCli::kMaxHeaderLines; ++I) Within += "X: 1\r\n";
  EXPECT_EQ(Respond(Within + "\r\nok", TEnd::Close, 8192).Body, "ok");
}

TEST(HttpFraming, NulInAHeaderLineIsTakenAsASpace) {
  // The length 41 is given because the text holds zero bytes, at which a plain literal would end:
  // 12 bytes for the first field, 27 for the second and 2 for the blank line. Change it together
  // with the text.
  const Ended E = Respond(Ok + std::string("X-Odd: a\0b\r\nContent-Type: text/pl\0ain\r\n\r\n", 41),
                          TEnd::Close, 5);
  // Asserted rather than expected, since the next line reads the second entry. The three are the
  // status line and the two fields.
  ASSERT_EQ(E.Headers.size(), 3u);
  EXPECT_EQ(E.Headers[1], "X-Odd: a b");
  EXPECT_EQ(E.Status, 200);
}

// A stream that takes nothing: the local side fails, not the server.
class TFullStream : public platform::TMemoryStream {
 public:
  // Reports that none of the bytes were taken, as a full disk would, without throwing.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
};

// Builds its own client instead of using Respond, which brings a stream that accepts everything.
// The peer keeps the connection open and sends the full five bytes, so the refused write is what
// ends the request, with error 11.
TEST(HttpFraming, AStreamThatRefusesTheBodyIsALocalFailure) {
  THttpCli C;
  support::HttpEventLog Log;
  support::RecordHttpEvents(C, Log);
  TFullStream Full;
  C.SetResponseStream(&Full);
  C.SetURL("http://server/doc");
  support::CannedResponsePeer Peer;
  ASSERT_TRUE(Peer.Play(C, {Ok + "Content-Length: 5\r\n\r\nhello", {}, TEnd::KeepOpen}, nullptr,
                        [&] { return Log.RequestDone > 0; }));
  support::PumpPending();
  EXPECT_EQ(C.StatusCode(), 404);
  EXPECT_EQ(Log.RequestDone, 1);
  // RequestDone has to be the last event, with nothing delivered after the failure.
  EXPECT_EQ(Log.Events.Events().back(), "RequestDone(rqGet,11)");
}

}  // namespace
