// Chunked bodies: each case decoded whole, one byte at a time and in 7-byte pieces; the
// payload and the verdict must not depend on how the bytes arrive.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/ChunkedDecoder.h"

namespace {

// The outcome of one Decode run. Result starts as NeedMore, the answer for input that has not
// completed a body.
struct Decoded {
  std::string Payload;
  http::TChunkedDecoder::TResult Result = http::TChunkedDecoder::TResult::NeedMore;
  std::size_t Consumed = 0;  // bytes used of the input in total
};

// Feeds Body to a fresh decoder in pieces of Piece bytes, the last one shorter if need be, and
// stops at the first Done or Error. Payload is handed to each call again, so the decoder has to
// append to it. Piece must not be 0, or the loop would not advance.
Decoded Decode(const std::string& Body, std::size_t Piece) {
  http::TChunkedDecoder D;
  Decoded Out;
  for (std::size_t Pos = 0; Pos < Body.size(); Pos += Piece) {
    const std::size_t N = std::min(Piece, Body.size() - Pos);
    std::size_t Used = 0;
    // The loop moves on by Piece rather than by Used, so a call that answers NeedMore must have
    // taken its whole piece.
    Out.Result = D.Feed(Body.data() + Pos, N, Out.Payload, Used);
    Out.Consumed += Used;
    if (Out.Result != http::TChunkedDecoder::TResult::NeedMore) break;
  }
  return Out;
}

using R = http::TChunkedDecoder::TResult;

TEST(ChunkedDecoder, PayloadAndVerdictWhateverThePieces) {
  const struct {
    const char* Name;
    std::string Body;
    std::string Payload;
    // The verdict does not undo the payload: "5\r\nhel" has already delivered "hel" when it asks
    // for more, and "3\r\nabcd" delivers "abc" before the d, found where the line end is due,
    // makes it an error.
    R Result;
  } Cases[] = {
      {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", R::Done},
      {"bare line feeds", "3\nabc\n0\n\n", "abc", R::Done},
      {"upper and lower hex", "A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n",
       "0123456789abcdefghij", R::Done},
      {"extensions and trailer", "4;name=value\r\nWiki\r\n0\r\nExpires: never\r\nX: y\r\n\r\n",
       "Wiki", R::Done},
      {"leading zeros", "0004\r\nabcd\r\n000\r\n\r\n", "abcd", R::Done},
      {"empty body", "0\r\n\r\n", "", R::Done},
      {"cut in the data", "5\r\nhel", "hel", R::NeedMore},
      {"cut before the trailer's end", "1\r\nx\r\n0\r\n", "x", R::NeedMore},
      {"size not hex", "zz\r\nhello\r\n", "", R::Error},
      {"empty size line", "\r\nhello\r\n", "", R::Error},
      {"negative size", "-5\r\nhello\r\n", "", R::Error},
      {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", "abc", R::Error},
      {"garbage behind the size", "5 x\r\nhello\r\n", "", R::Error},
      {"size beyond 2^60", "1000000000000000000\r\n", "", R::Error},
      {"endless size line", "1" + std::string(http::TChunkedDecoder::kMaxSizeLine + 10, '0'), "",
       R::Error},
      {"endless trailer", "0\r\n" + std::string(http::TChunkedDecoder::kMaxTrailer + 10, 'x'), "",
       R::Error},
  };
  for (const auto& C : Cases) {
    // No body in the table is empty, so the first size, the whole body, is never 0.
    for (const std::size_t Piece : {C.Body.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(C.Name) + ", pieces of " + std::to_string(Piece));
      const Decoded D = Decode(C.Body, Piece);
      EXPECT_EQ(D.Payload, C.Payload);
      EXPECT_EQ(D.Result, C.Result);
    }
  }
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheBodyAndKeepsItsVerdict) {
  http::TChunkedDecoder D;
  // The chunked body takes 12 bytes: 3 for the size line, 4 for the data with its line end, 3 for
  // the last chunk and 2 for the blank line. Used must stop there, so that the next response is
  // left to the caller.
  const std::string Body = "2\r\nok\r\n0\r\n\r\nHTTP/1.0 200 next";
  std::string Payload;
  std::size_t Used = 0;
  EXPECT_EQ(D.Feed(Body.data(), Body.size(), Payload, Used), R::Done);
  EXPECT_EQ(Used, Body.find("HTTP/"));
  EXPECT_EQ(Payload, "ok");
  EXPECT_TRUE(D.Finished());
  // Nothing more is taken once done.
  EXPECT_EQ(D.Feed("1\r\nx\r\n", 6, Payload, Used), R::Done);
  // Used is set afresh by the call and not added to: it was 12 before and must now be 0.
  EXPECT_EQ(Used, 0u);
  EXPECT_EQ(Payload, "ok");
}

TEST(ChunkedDecoder, ErrorSaysWhy) {
  http::TChunkedDecoder D;
  std::string Payload;
  std::size_t Used = 0;
  EXPECT_EQ(D.Feed("q\r\n", 3, Payload, Used), R::Error);
  EXPECT_EQ(D.Error(), "Malformed chunk size");
  // Reset clears the error, after which the same object decodes a new body. The answer is NeedMore
  // because the last chunk of size 0 has not come yet.
  D.Reset();
  EXPECT_EQ(D.Feed("1\r\nx\r\n", 6, Payload, Used), R::NeedMore);
  EXPECT_EQ(Payload, "x");
}

}  // namespace
