// Reading the lines of a response header without a socket: the status line, a field's
// name and value, and the values that frame the body.

#include <gtest/gtest.h>

#include <string>

#include "http/HttpError.h"
#include "http/HttpHeaderParse.h"

namespace {

TEST(HttpHeaderParse, StatusLine) {
  const struct {
    std::string Line;
    bool IsStatus;
    int Status;
    std::string Reason;
  } Cases[] = {
      {"HTTP/1.0 200 OK", true, 200, "OK"},
      {"HTTP/1.1 404 Not Found Here", true, 404, "Not Found Here"},
      {"HTTP/1.0 200", true, 200, ""},
      {"HTTP/1.1 100 Continue", true, 100, "Continue"},
      // Only 1.0 and 1.1, in capitals, are status lines; the rest are header lines.
      {"HTTP/1.2 200 OK", false, 0, ""},
      {"HTTP/2 200", false, 0, ""},
      {"http/1.0 201 x", false, 0, ""},
      {"Content-Type: text/plain", false, 0, ""},
  };
  for (const auto& C : Cases) {
    std::int32_t Status = 0;
    std::string Reason;
    EXPECT_EQ(http::ParseStatusLine(C.Line, Status, Reason), C.IsStatus) << C.Line;
    EXPECT_EQ(Status, C.Status) << C.Line;
    EXPECT_EQ(Reason, C.Reason) << C.Line;
  }
}

TEST(HttpHeaderParse, StatusThatIsNoNumberOfThreeDigitsFails) {
  const std::string Long(30, '9');
  const std::pair<std::string, std::string> Cases[] = {
      {"HTTP/1.1 2x0 OK", "2x0"},
      {"HTTP/1.0", ""},
      {"HTTP/1.0  OK", " OK"},
      {"HTTP/1.0 20 OK", "20 "},
      // More digits are no 200 followed by a reason.
      {"HTTP/1.0 2000 OK", "2000"},
      {"HTTP/1.0 99999999999 OK", "99999999999"},
      {"HTTP/1.0 200OK", "200OK"},
      {"HTTP/1.0 +20 OK", "+20"},
      {"HTTP/1.0 " + Long, std::string(20, '9') + "..."},
  };
  for (const auto& [Line, Number] : Cases) {
    std::int32_t Status = 7;
    std::string Reason = "kept";
    try {
      http::ParseStatusLine(Line, Status, Reason);
      ADD_FAILURE() << Line;
    } catch (const EHttpException& E) {
      EXPECT_EQ(E.what(), "Invalid status line: '" + Number + "' is not a valid status code");
      EXPECT_EQ(E.ErrorCode(), httpInvalidStatus);
    }
    // Nothing is taken from a line that failed.
    EXPECT_EQ(Status, 7);
    EXPECT_EQ(Reason, "kept");
  }
}

TEST(HttpHeaderParse, FieldNameAndValue) {
  const struct {
    std::string Line;
    bool IsField;
    std::string Name, Value;
  } Cases[] = {
      {"Content-Type: text/html", true, "content-type", "text/html"},
      {"CONTENT-LENGTH:10", true, "content-length", "10"},
      {"X-A:    spaced", true, "x-a", "spaced"},
      // The value's last character stays, even a space; tabs are no spaces here.
      {"Accept-Ranges: ", true, "accept-ranges", " "},
      {"X-B:\tx", true, "x-b", "\tx"},
      {"X-C:", true, "x-c", ""},
      // Spaces before the colon belong to the name, which then matches no known field.
      {"Content-Length : 10", true, "content-length ", "10"},
      {"X-D: a:b", true, "x-d", "a:b"},
      {"no colon here", false, "", ""},
  };
  for (const auto& C : Cases) {
    std::string Name, Value;
    EXPECT_EQ(http::SplitHeaderField(C.Line, Name, Value), C.IsField) << C.Line;
    EXPECT_EQ(Name, C.Name) << C.Line;
    EXPECT_EQ(Value, C.Value) << C.Line;
  }
}

TEST(HttpHeaderParse, ContentLength) {
  for (const auto& [Value, Length] :
       {std::pair{"0", 0LL}, std::pair{" \t 7 \t", 7LL}, std::pair{"5000000000", 5000000000LL},
        std::pair{"5, 5", 5LL}, std::pair{"3,3,3", 3LL}}) {
    EXPECT_EQ(http::ParseContentLength(Value), Length) << Value;
  }
  for (const char* Bad : {"", "12ab", "-5", "+5", "3, 4", "5,", "99999999999999999999"}) {
    try {
      http::ParseContentLength(Bad);
      ADD_FAILURE() << "'" << Bad << "' was taken";
    } catch (const EHttpException& E) {
      EXPECT_EQ(E.ErrorCode(), httpInvalidFraming) << Bad;
    }
  }
}

TEST(HttpHeaderParse, TransferCodingChunkedOnlyWhenLast) {
  for (const auto& [Value, Chunked] :
       {std::pair{"chunked", true}, std::pair{" Chunked ", true}, std::pair{"gzip, chunked", true},
        std::pair{"chunked, gzip", false}, std::pair{"gzip", false}, std::pair{"", false},
        std::pair{"xchunked", false}}) {
    EXPECT_EQ(http::EndsChunked(Value), Chunked) << Value;
  }
}

TEST(HttpHeaderParse, ContentRange) {
  for (const auto& [Value, Begin, End] :
       {std::tuple{"bytes 100-199/1000", "100", "199"}, std::tuple{"bytes 0-0/1", "0", "0"},
        std::tuple{"bytes 5-/10", "5", ""}, std::tuple{"", "", ""}}) {
    std::string B = "old", E = "old";
    http::ParseContentRange(Value, B, E);
    EXPECT_EQ(B, Begin) << Value;
    EXPECT_EQ(E, End) << Value;
  }
}

}  // namespace
