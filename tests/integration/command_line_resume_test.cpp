// -c against a scripted server: a download goes on from FILE.part with Range and If-Range, and
// every answer (the right 206, a 206 for another range or another document, a 200, a 416) ends
// either in the document byte for byte or in the part exactly as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/ResumeReplies.h"

namespace {

using namespace clitest;
using support::ReplyStep;
using support::ScriptedReply;

using namespace support::resume;

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ResumeTest : public CommandLineTest {
 protected:
  std::string Part = LocalFile + ".part";
  std::string Validator = LocalFile + ".part.validator";

  void Clear() {
    for (const std::string& name : {LocalFile, Part, Validator}) std::filesystem::remove(name);
  }
  std::optional<std::string> Content(const std::string& name) const {
    if (!std::filesystem::exists(name)) return std::nullopt;
    return PeerReadFile(name);
  }
};

TEST_F(ResumeTest, EachAnswerEndsInTheDocumentOrInThePartAsItWas) {
  const std::optional<std::string> none;
  const struct {
    const char* name;
    std::optional<std::string> part;       // FILE.part before the run
    std::optional<std::string> validator;  // FILE.part.validator before the run
    std::string reply;
    int status;
    std::vector<std::string> sent;  // request lines that must be there
    std::vector<std::string> notSent;
    std::string logged;
    std::optional<std::string> file, partAfter, validatorAfter;
  } cases[] = {
      {"206 from the part's end appends",
       Head10,
       "\"v1\"\n",
       Partial(10, "ETag: \"v1\"\r\n"),
       0,
       {"Range: bytes=10-", "If-Range: \"v1\""},
       {},
       "resuming at byte 10",
       Doc,
       none,
       none},
      {"206 without a validator kept: Range alone",
       Head10,
       none,
       Partial(10),
       0,
       {"Range: bytes=10-"},
       {"If-Range:"},
       "resuming at byte 10",
       Doc,
       none,
       none},
      {"206 for another range keeps the part",
       Head10,
       "\"v1\"\n",
       Partial(5, "ETag: \"v1\"\r\n"),
       7,
       {"Range: bytes=10-"},
       {},
       "the server sent Content-Range 'bytes 5-33/34', not from byte 10; '" + Part +
           "' kept as it was",
       none,
       Head10,
       "\"v1\"\n"},
      {"206 of a document whose ETag changed keeps the part",
       Head10,
       "\"v1\"\n",
       Partial(10, "ETag: \"v2\"\r\n"),
       7,
       {"If-Range: \"v1\""},
       {},
       "the document changed (ETag \"v2\", the part is of \"v1\")",
       none,
       Head10,
       "\"v1\"\n"},
      {"200 for a changed document starts over",
       "stale part",
       "\"v1\"\n",
       Whole("ETag: \"v2\"\r\n"),
       0,
       {"If-Range: \"v1\""},
       {},
       "the document changed (200 for If-Range), starting over",
       Doc,
       none,
       none},
      {"200 from a server without ranges starts over",
       Head10,
       none,
       Whole(),
       0,
       {"Range: bytes=10-"},
       {},
       "the server sent the whole document (200), starting over",
       Doc,
       none,
       none},
      {"416 for a whole part finishes it",
       Doc,
       "Tue, 01 Dec 2026 10:00:00 GMT\n",
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */34\r\n"
       "Content-Length: 44\r\n\r\nthis page is not a part of the document ....",
       0,
       {"Range: bytes=34-", "If-Range: Tue, 01 Dec 2026 10:00:00 GMT"},
       {},
       "the part is already whole (416 for byte 34)",
       Doc,
       none,
       none},
      {"416 for a longer document keeps the part",
       Head10,
       none,
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5\r\n"
       "Content-Length: 5\r\n\r\npage.",
       8,
       {"Range: bytes=10-"},
       {},
       "",
       none,
       Head10,
       none},
      {"an error page keeps the part",
       Head10,
       "\"v1\"\n",
       "HTTP/1.1 503 Busy\r\nContent-Length: 5\r\n\r\npage.",
       8,
       {"Range: bytes=10-"},
       {},
       "",
       none,
       Head10,
       "\"v1\"\n"},
      {"no part: an ordinary download",
       none,
       none,
       Whole(),
       0,
       {},
       {"Range:", "If-Range:"},
       "",
       Doc,
       none,
       none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    if (c.part) Dir.Write("local.bin.part", *c.part);
    if (c.validator) Dir.Write("local.bin.part.validator", *c.validator);
    ScriptedHttpServer server;
    server.Add(ScriptedReply::Canned(c.reply));
    const CliOutcome outcome = Run({"get", server.Url("/doc"), LocalFile, "-c"});
    EXPECT_EQ(outcome.Status, c.status) << outcome.Err;
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::vector<std::string> request = server.Requests()[0].Lines();
    for (const std::string& line : c.sent) EXPECT_TRUE(HasLine(request, line)) << line;
    for (const std::string& start : c.notSent) {
      for (const std::string& line : request) EXPECT_NE(line.rfind(start, 0), 0u) << line;
    }
    if (!c.logged.empty()) {
      EXPECT_TRUE(Has(outcome.Err, c.logged)) << outcome.Err;
    }
    EXPECT_EQ(Content(LocalFile), c.file);
    EXPECT_EQ(Content(Part), c.partAfter);
    EXPECT_EQ(Content(Validator), c.validatorAfter);
  }
}

// A failed download keeps its validator beside the part; -c sends it back and, with --retry,
// each attempt goes on from where the one before stopped.
TEST_F(ResumeTest, EachRetryResumesFromWhereTheLastAttemptStopped) {
  ScriptedReply cut = ScriptedReply::Pieces(
      {"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 34\r\n\r\n", Head10});
  cut.Then(ReplyStep{ReplyStep::Kind::Reset, {}, 0, 0});
  Server.Add(cut);
  const std::string secondBytes = Partial(10, "ETag: \"v1\"\r\n");
  const std::size_t bodyAt = secondBytes.find("\r\n\r\n") + 4;
  ScriptedReply stops = ScriptedReply::Pieces({secondBytes.substr(0, bodyAt + 5)});
  stops.Then(ReplyStep{ReplyStep::Kind::Reset, {}, 0, 0});
  Server.Add(stops);
  Server.Add(ScriptedReply::Canned(Partial(15)));

  const CliOutcome first = Run({"get", Server.Url("/doc"), LocalFile});
  EXPECT_EQ(first.Status, 4) << first.Err;
  EXPECT_EQ(Content(Part), Head10);
  EXPECT_EQ(Content(Validator), "\"v1\"\n");

  const CliOutcome resumed =
      Run({"get", Server.Url("/doc"), LocalFile, "-c", "--retry", "1", "--retry-delay", "0"});
  EXPECT_EQ(resumed.Status, 0) << resumed.Err;
  ASSERT_EQ(Server.Requests().size(), 3u);
  EXPECT_TRUE(HasLine(Server.Requests()[1].Lines(), "Range: bytes=10-"));
  EXPECT_TRUE(HasLine(Server.Requests()[1].Lines(), "If-Range: \"v1\""));
  EXPECT_TRUE(HasLine(Server.Requests()[2].Lines(), "Range: bytes=15-"));
  // The 206 without an ETag keeps the validator the part was resumed with.
  EXPECT_TRUE(HasLine(Server.Requests()[2].Lines(), "If-Range: \"v1\""));
  EXPECT_EQ(Content(LocalFile), Doc);
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"local.bin"});
}

TEST_F(ResumeTest, ContinueIsForDownloadsToAFile) {
  Dir.Write("up.txt", "payload");
  const std::vector<std::vector<std::string>> uses = {
      {"put", Server.Url("/up"), (Dir.Path() / "up.txt").string(), "-c"},
      {"head", Server.Url("/doc"), "--continue"},
      {"get", Server.Url("/doc"), "-", "-c"},
  };
  for (const auto& args : uses) {
    SCOPED_TRACE(args[0]);
    const CliOutcome outcome = Run(args);
    EXPECT_EQ(outcome.Status, 2) << outcome.Err;
    EXPECT_TRUE(Has(outcome.Err, "-c ")) << outcome.Err;
  }
  EXPECT_EQ(Server.Connections(), 0);
}

}  // namespace
