// The command line's reporting: the progress line on a terminal and the masking of credentials.

#include <sstream>

#include "QtTestMain.h"
#include "app/ConsoleSink.h"
#include "app/TransferActions.h"
#include "app/TransferProgress.h"

namespace {

using namespace std::chrono_literals;

class ConsoleSinkTest : public ::testing::Test {
 protected:
  std::ostringstream Out;
  std::ostringstream Err;
  std::chrono::steady_clock::time_point Now{};
  TTransferProgress Progress{[this] { return Now; }};
};

TEST_F(ConsoleSinkTest, ProgressIsDrawnInPlaceAndErasedBeforeEveryLine) {
  TConsoleSink sink(Out, Err, true, "file");
  Progress.Start();
  Progress.SetTotal(2048);
  Progress.Add(1024);
  Now += 1s;
  sink.ShowProgress(Progress);
  sink.ShowProgress(Progress);  // too soon: not drawn again
  sink.AppendLog("RequestDone Error = 0");
  Now += 1s;
  sink.ShowProgress(Progress);
  sink.EndProgress(Progress);
  sink.AppendDocument("Content type is ");
  EXPECT_EQ(Err.str(),
            "\r\x1b[K1.0 KiB of 2.0 KiB (50%), 1.0 KiB/s, 0:01 elapsed, 0:01 left"
            "\r\x1b[KRequestDone Error = 0\n"
            "\r\x1b[K1.0 KiB of 2.0 KiB (50%), 512 B/s, 0:02 elapsed, 0:02 left\r\x1b[K");
  EXPECT_EQ(Out.str(), "Content type is \n");
}

TEST_F(ConsoleSinkTest, ProgressTellsTimeSaysStalledAndLeavesASummary) {
  const struct {
    std::chrono::seconds lastByte;  // when the last byte came
    std::chrono::seconds now;
    std::int64_t total;
    std::string text;
  } cases[] = {
      {0s, 2s, 4096, "2.0 KiB of 4.0 KiB (50%), 1.0 KiB/s, 0:02 elapsed, 0:02 left"},
      {0s, 2s, -1, "2.0 KiB, 1.0 KiB/s, 0:02 elapsed"},
      {1s, 3s, 4096, "2.0 KiB of 4.0 KiB (50%), 682 B/s, 0:03 elapsed, 0:03 left"},
      {1s, 4s, 4096, "2.0 KiB of 4.0 KiB (50%), stalled, 0:04 elapsed"},
      {0s, 3725s, -1, "2.0 KiB, stalled, 1:02:05 elapsed"},
  };
  for (const auto& c : cases) {
    Now = {};
    Progress.Start();
    Progress.SetTotal(c.total);
    Now += c.lastByte;
    Progress.Add(2048);
    Now = std::chrono::steady_clock::time_point{} + c.now;
    EXPECT_EQ(TConsoleSink::ProgressText(Progress), c.text);
  }
  TConsoleSink sink(Out, Err, true, "file");
  Now = {};
  Progress.Start();
  Progress.Add(3 * 1024 * 1024);
  Now += 2s;
  sink.ShowSummary(Progress, false);
  sink.ShowSummary(Progress, true);
  EXPECT_EQ(Err.str(),
            "Received 3.0 MiB in 2.0 s (1.5 MiB/s)\nSent 3.0 MiB in 2.0 s (1.5 MiB/s)\n");
}

TEST_F(ConsoleSinkTest, ControlBytesAreEscapedInTheLogAlwaysAndInTheDocumentOnATerminal) {
  const std::string line = "hdr>X-Evil: \x1b]0;owned\x07\tok\x7f";
  EXPECT_EQ(TConsoleSink::EscapeControls(line), "hdr>X-Evil: \\x1B]0;owned\\x07\tok\\x7F");
  TConsoleSink terminal(Out, Err, true, "file");
  terminal.AppendLog(line);
  terminal.SetOutIsTerminal(true);
  terminal.AppendDocument("reply\x1b[2J");
  EXPECT_EQ(Err.str(), "hdr>X-Evil: \\x1B]0;owned\\x07\tok\\x7F\n");
  EXPECT_EQ(Out.str(), "reply\\x1B[2J\n");
  std::ostringstream out, err;
  TConsoleSink pipe(out, err, false, "file");
  pipe.AppendLog(line);
  pipe.AppendDocument("reply\x1b[2J");
  EXPECT_EQ(err.str(), "hdr>X-Evil: \\x1B]0;owned\\x07\tok\\x7F\n");
  EXPECT_EQ(out.str(), "reply\x1b[2J\n");
}

TEST_F(ConsoleSinkTest, C1ControlsAreEscapedLikeC0) {
  const struct {
    const char* name;
    std::string line;
    std::string shown;
  } cases[] = {
      {"CSI in UTF-8",
       "a\xc2\x9b"
       "31m",
       "a\\xC2\\x9B31m"},
      {"NEL in UTF-8", "\xc2\x85", "\\xC2\\x85"},
      {"letters in UTF-8", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x9b",
       "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x9b"},
      {"a raw CSI in 8-bit text",
       "caf\xe9 \x9b"
       "31m",
       "caf\xe9 \\x9B31m"},
      {"every C1 byte of 8-bit text", "\x80\x9f\xa0", "\\x80\\x9F\xa0"},
      {"text that is not UTF-8 throughout", "\xe2\x80\x9b\xff", "\xe2\\x80\\x9B\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(TConsoleSink::EscapeControls(c.line), c.shown) << c.name;
}

TEST_F(ConsoleSinkTest, HeldDocumentLinesWaitForTheVerdict) {
  TConsoleSink sink(Out, Err, false, "file");
  sink.HoldDocument();
  sink.AppendDocument("Document stored in 'file' Size=5");
  sink.AppendLog("log lines are not held");
  EXPECT_EQ(Out.str(), "");
  sink.ReleaseDocument(false);
  EXPECT_EQ(Out.str(), "");
  sink.HoldDocument();
  sink.AppendDocument("Content type is text/plain");
  sink.ReleaseDocument(true);
  sink.AppendDocument("after");
  EXPECT_EQ(Out.str(), "Content type is text/plain\nafter\n");
  EXPECT_EQ(Err.str(), "log lines are not held\n");
}

TEST_F(ConsoleSinkTest, QuietShowsOnlyMessagesAndDocumentLinesAndNoProgress) {
  TConsoleSink sink(Out, Err, true, "file");
  sink.SetQuiet(true);
  sink.SetDocumentToErr(true);
  Progress.Start();
  Progress.Add(10);
  sink.ShowProgress(Progress);
  sink.AppendLog("cmd> GET / HTTP/1.0");
  sink.ShowHeaderLine(0, "HTTP/1.0 404 Not Found");
  sink.AppendLog("RequestDone Error = 0");
  sink.AppendLog("GET Failed !");
  sink.AppendLog("StatusCode   = 404");
  sink.AppendDocument("Content type is ");
  sink.AppendMessage("brindlewick: note");
  EXPECT_EQ(Err.str(), "Content type is \nbrindlewick: note\n");
  EXPECT_EQ(Out.str(), "");
}

TEST_F(ConsoleSinkTest, AHeaderShownAsItCameIsNotRepeatedByTheClosingLines) {
  TConsoleSink sink(Out, Err, false, "file");
  // A relocation's header, then the final one; the closing lines repeat the final one, and a
  // line the client kept without raising it live (it ended the request) is logged there.
  sink.ShowHeaderLine(0, "HTTP/1.0 302 Found");
  sink.ShowHeaderLine(1, "Location: /b");
  sink.ShowHeaderLine(0, "HTTP/1.0 200 OK");
  sink.ShowHeaderLine(1, "X-A: 1");
  sink.AppendLog("StatusCode = 200");
  for (const char* line : {"hdr>HTTP/1.0 200 OK", "hdr>X-A: 1", "hdr>X-Late: 2", "hdr>X-A: 1"})
    sink.AppendLog(line);
  EXPECT_EQ(Err.str(),
            "hdr>HTTP/1.0 302 Found\nhdr>Location: /b\nhdr>HTTP/1.0 200 OK\nhdr>X-A: 1\n"
            "StatusCode = 200\nhdr>X-Late: 2\nhdr>X-A: 1\n");
  // HEAD's answer goes to the output as it is, a blank line between two responses; quiet or
  // not, since it is the result.
  std::ostringstream out, err;
  TConsoleSink head(out, err, false, "");
  head.SetHeaderToOut(true);
  head.SetQuiet(true);
  head.ShowHeaderLine(0, "HTTP/1.0 302 Found");
  head.ShowHeaderLine(0, "HTTP/1.0 200 OK");
  head.ShowHeaderLine(1, "X-A: 1");
  head.AppendLog("hdr>HTTP/1.0 200 OK");
  EXPECT_EQ(out.str(), "HTTP/1.0 302 Found\n\nHTTP/1.0 200 OK\nX-A: 1\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(ConsoleSinkTest, NoProgressWhenStandardErrorIsNotATerminal) {
  TConsoleSink sink(Out, Err, false, "file");
  Progress.Start();
  Progress.Add(10);
  sink.ShowProgress(Progress);
  sink.EndProgress(Progress);
  sink.AppendLog("line");
  EXPECT_EQ(Err.str(), "line\n");
  EXPECT_EQ(sink.CurrentLocalFileName(), "file");
}

TEST(MaskCredentials, HidesWhatFollowsTheSchemeOfAnAuthorizationLine) {
  const struct {
    const char* line;
    const char* logged;
  } cases[] = {
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ********"},
      {"Proxy-Authorization: Basic cHJveHk6cHc=", "Proxy-Authorization: Basic ********"},
      {"authorization: basic dXNlcjpwYXNz", "authorization: basic ********"},
      {"Authorization: Basic ", "Authorization: Basic ********"},
      {"Authorization: Bearer token", "Authorization: Bearer ********"},
      {"Authorization: token", "Authorization: ********"},
      {"Proxy-Authorization:  Negotiate  abc", "Proxy-Authorization:  Negotiate  ********"},
      {"GET /Authorization: Basic x HTTP/1.0", "GET /Authorization: Basic x HTTP/1.0"},
      {"Host: example.test", "Host: example.test"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TTransferActions::MaskCredentials(c.line), c.logged);
}

}  // namespace
