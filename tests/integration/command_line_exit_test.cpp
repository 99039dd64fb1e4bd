// The command line's exit statuses against loopback servers, as a table: what each kind of
// ending looks like on standard error, and that a failed download leaves FILE as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/Loopback.h"

namespace {

using namespace clitest;
using support::ReplyStep;
using support::ScriptedReply;

// The lines with '%' standing for the scripted server's port.
std::vector<std::string> WithPort(std::vector<std::string> lines, const std::string& port) {
  for (std::string& line : lines) {
    if (const std::size_t at = line.find('%'); at != std::string::npos) line.replace(at, 1, port);
  }
  return lines;
}

// Each row states what the server sends, the exit status, the end of the log, and what FILE and
// FILE.part hold afterwards. In these rows 0 is a stored document, 4 a connection or name that
// failed, 6 refused authentication, 7 a transfer that broke off or made no sense, and 8 an answer
// that brought no document.
TEST_F(CommandLineTest, ExitStatusesAsATable) {
  // Lives as long as the table, because one row's URL and expected lines contain its port.
  support::RefusingPort refusing;
  // Leads back to the same server, so each copy of this reply answers one more request. The 21
  // copies in the row below answer the first request and 20 relocations; the last copy asks for
  // one too many.
  const std::string relocation = "HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n";
  // Written to FILE before each run; finding it again afterwards proves the failed download did
  // not touch the file.
  const std::string old = "the old contents";
  const std::string part = "brindlewick: partial file kept: ";
  // These 17 bytes come without a Content-Length, so the message says "17 bytes", whereas the row
  // with a stated length says "5 of 5 bytes".
  const std::string choices = "<a href=\"a\">a</a>";
  // A row may leave out the last two fields: FILE is then expected to hold "ok" and FILE.part not
  // to exist. The 204 row asks for an empty FILE, since success without content still replaces the
  // old contents.
  const struct {
    const char* name;
    std::vector<std::string> replies;  // one per connection; empty: refused
    std::string url;                   // empty: the scripted server's /doc
    int status;
    std::vector<std::string> tail;  // the last lines of standard error
    std::string file = "ok";        // FILE afterwards ("the old contents" when untouched)
    std::string kept = "";          // FILE.part afterwards; empty: there is none
  } cases[] = {
      {"success",
       {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       "",
       0,
       {"hdr>Content-Length: 2", "RequestDone Error = 0", "StatusCode = 200"}},
      {"a document without a header",
       {"<html>ok</html>\n"},
       "",
       0,
       {"RequestDone Error = 0", "StatusCode = 0"},
       "<html>ok</html>\n"},
      {"no content, whatever length it states",
       {"HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\n"},
       "",
       0,
       {"hdr>Content-Length: 5", "RequestDone Error = 0", "StatusCode = 204"},
       ""},
      {"not found",
       {"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<p>missing</p>"},
       "",
       8,
       // The header as it came, then the closing lines and what failed, with host and port.
       {"hdr>HTTP/1.0 404 Not Found", "hdr>Content-Type: text/html", "RequestDone Error = 0",
        "GET Failed !", "StatusCode   = 404", "ReasonPhrase = Not Found",
        "brindlewick: The server '127.0.0.1:%' answered 404 Not Found"},
       old},
      {"server error",
       {"HTTP/1.0 503 Service Unavailable\r\n\r\n"},
       "",
       8,
       {"ReasonPhrase = Service Unavailable",
        "brindlewick: The server '127.0.0.1:%' answered 503 Service Unavailable"},
       old},
      // A redirection that is not followed is no document: what came with it is kept aside.
      {"a redirection without Location",
       {"HTTP/1.0 302 Found\r\nContent-Length: 5\r\n\r\nmoved"},
       "",
       8,
       {"hdr>HTTP/1.0 302 Found", "hdr>Content-Length: 5", "RequestDone Error = 0",
        "StatusCode = 302", "brindlewick: Redirection (302) without Location",
        part + "5 of 5 bytes in '" + LocalFile + ".part'"},
       old,
       "moved"},
      {"a redirection to an empty Location",
       {"HTTP/1.0 301 Moved Permanently\r\nLocation: \r\n\r\n"},
       "",
       8,
       {"StatusCode = 301", "brindlewick: Redirection (301) without Location"},
       old},
      {"multiple choices",
       {"HTTP/1.0 300 Multiple Choices\r\n\r\n" + choices},
       "",
       8,
       {"brindlewick: Redirection (300) without Location",
        part + std::to_string(choices.size()) + " bytes in '" + LocalFile + ".part'"},
       old,
       choices},
      {"not modified, to a request that asked for the document",
       {"HTTP/1.0 304 Not Modified\r\nContent-Length: 5\r\n\r\n"},
       "",
       8,
       {"StatusCode = 304", "brindlewick: Not Modified (304): the server sent no document"},
       old},
      {"authentication refused: the challenge is shown",
       {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n\r\n"},
       "",
       6,
       {"hdr>HTTP/1.0 401 Unauthorized", "hdr>WWW-Authenticate: Basic realm=\"files\"",
        "RequestDone Error = 0", "GET Failed !", "StatusCode   = 401",
        "ReasonPhrase = Unauthorized",
        "brindlewick: The server '127.0.0.1:%' answered 401 Unauthorized"},
       old},
      {"too many relocations",
       std::vector<std::string>(21, relocation),
       "",
       7,
       // The Location that would be the 21st relocation is logged after the reason.
       {"GET Failed !", "StatusCode   = 404", "ReasonPhrase = Too many relocations (20)",
        "hdr>Location: /again",
        "brindlewick: The transfer from the server '127.0.0.1:%' failed: Too many relocations "
        "(20)"},
       old},
      {"malformed status line",
       {"HTTP/1.0 2x0 OK\r\n\r\n"},
       "",
       7,
       {"ReasonPhrase = Invalid status line: '2x0' is not a valid status code",
        "hdr>HTTP/1.0 2x0 OK",
        "brindlewick: The transfer from the server '127.0.0.1:%' failed: Invalid status line: "
        "'2x0' is not a valid status code"},
       old},
      {"a status of four digits",
       {"HTTP/1.0 2000 OK\r\n\r\nok"},
       "",
       7,
       {"ReasonPhrase = Invalid status line: '2000' is not a valid status code",
        "hdr>HTTP/1.0 2000 OK",
        "brindlewick: The transfer from the server '127.0.0.1:%' failed: "
        "Invalid status line: '2000' is not a valid status code"},
       old},
      {"connection refused",
       {},
       "http://127.0.0.1:" + refusing.PortText() + "/doc",
       4,
       {"GET Failed !", "StatusCode   = 404", "ReasonPhrase = Connection refused (Error #10061)",
        "Connection to the server '127.0.0.1:" + refusing.PortText() + "' failed",
        "brindlewick: Connection to the server '127.0.0.1:" + refusing.PortText() +
            "' failed: Connection refused"},
       old},
      {"name not resolved",
       {},
       "http://no-such-host.invalid/doc",
       4,
       {"ReasonPhrase = can't resolve hostname to IP address",
        "Could not resolve the server name 'no-such-host.invalid'",
        "brindlewick: Could not resolve the server name 'no-such-host.invalid'"},
       old},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so replies that one row left unused cannot answer the next.
    ScriptedHttpServer server;
    for (const std::string& reply : c.replies) server.Add(ScriptedReply::Canned(reply));
    Dir.Write("local.bin", old);
    // Only the rows that never reach the scripted server bring a URL of their own.
    const CliOutcome outcome = Run({"get", c.url.empty() ? server.Url("/doc") : c.url, LocalFile});
    EXPECT_EQ(outcome.Status, c.status) << outcome.Err;
    // Takes as many lines from the end as the row lists, so a row need not repeat the log before
    // them, but nothing may follow its last line.
    EXPECT_EQ(Tail(Lines(outcome.Err), c.tail.size()), WithPort(c.tail, server.PortText()));
    // A failure leaves FILE as it was, and an error page is no partial document.
    EXPECT_EQ(PeerReadFile(LocalFile), c.file);
    std::vector<std::string> files{"local.bin"};
    if (!c.kept.empty()) files.push_back("local.bin.part");
    // Compares the whole directory, so a leftover temporary file would fail the row too.
    EXPECT_EQ(FilesInDir(), files);
    if (!c.kept.empty()) {
      EXPECT_EQ(PeerReadFile(LocalFile + ".part"), c.kept);
    }
    // Otherwise a partial file would turn up in the next row's listing. Removing a file that is
    // not there is no error.
    std::filesystem::remove(LocalFile + ".part");
    // "Document stored" only when it was.
    EXPECT_EQ(outcome.Out.find("Document stored") != std::string::npos, c.status == 0)
        << outcome.Out;
  }
}

// The line that names the peer says what happened to the connection: one that could not be
// made, or one that was up and ended before any answer; after a relocation, with the host
// and port it went to.
TEST_F(CommandLineTest, TheFailureNamesThePeerAndWhatHappened) {
  support::RefusingPort refusing;
  // Sends no byte and then resets the connection, so the client sees a connection that was up but
  // never answered.
  ScriptedReply reset = ScriptedReply::Pieces({});
  reset.Then(ReplyStep{ReplyStep::Kind::Reset, {}, 0, 0});
  ScriptedReply silent = ScriptedReply::Pieces({});
  // The server neither answers nor closes and waits for the client to hang up, so only the
  // client's own idle timeout can end this run.
  silent.CloseAfter = false;
  silent.Then(ReplyStep{ReplyStep::Kind::AwaitClose, {}, 0, 0});
  const struct {
    const char* name;
    // Answered one connection after another: the last row uses its first reply for the relocation
    // and the second for the reset that follows it.
    std::vector<ScriptedReply> replies;
    std::vector<std::string> options;
    std::vector<std::string> tail;  // '%' stands for the scripted server's port
  } cases[] = {
      {"reset before any answer",
       {reset},
       {},
       {"ReasonPhrase = Connection reset by peer (Error #10054)",
        "The connection to the server '127.0.0.1:%' was reset before any answer",
        "brindlewick: The connection to the server '127.0.0.1:%' was reset before any answer: "
        "Connection reset by peer"}},
      {"idle before any answer",
       {silent},
       {"--idle-timeout", "1"},
       {"ReasonPhrase = Idle timed out: no byte received or sent for 1 s",
        "The connection to the server '127.0.0.1:%' timed out before any answer",
        "brindlewick: The connection to the server '127.0.0.1:%' timed out before any answer: "
        "Idle timed out: no byte received or sent for 1 s"}},
      {"relocated to a port nothing listens on",
       {ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" +
                              refusing.PortText() + "/x\r\n\r\n")},
       {},
       {"ReasonPhrase = Connection refused (Error #10061)",
        "Connection to the server '127.0.0.1:" + refusing.PortText() + "' failed",
        "brindlewick: Connection to the server '127.0.0.1:" + refusing.PortText() +
            "' failed: Connection refused"}},
      {"relocated to a server that resets",
       {ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n"), reset},
       {},
       {"The connection to the server '127.0.0.1:%' was reset before any answer",
        "brindlewick: The connection to the server '127.0.0.1:%' was reset before any answer: "
        "Connection reset by peer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    for (const ScriptedReply& reply : c.replies) server.Add(reply);
    std::vector<std::string> args{"get", server.Url("/doc"), LocalFile};
    // The options come after the URL and FILE, which the command line has to accept.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliOutcome outcome = Run(args);
    // All rows share this status, even where the connection was up: a reset or a timeout before
    // the first byte counts as a failed connection. A server that closes normally without
    // answering gives 7 instead, as the next test shows.
    EXPECT_EQ(outcome.Status, 4) << outcome.Err;
    const std::vector<std::string> tail = WithPort(c.tail, server.PortText());
    // The last line repeats the logged sentence and adds the reason, so both are compared in their
    // order.
    EXPECT_EQ(Tail(Lines(outcome.Err), tail.size()), tail) << outcome.Err;
  }
}

// Both replies end with an orderly close, which by itself looks like the end of a document. The
// first is found out by its length, 5 bytes of the 10 announced, and the second by having no
// answer at all.
TEST_F(CommandLineTest, ACutDocumentOrNoAnswerNeverReplacesTheFile) {
  const struct {
    const char* name;
    std::string reply;
    std::string message;
    std::string part;  // empty: no FILE.part
  } cases[] = {
      {"body cut short", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n12345",
       "ReasonPhrase = Connection closed after 5 of 10 bytes", "12345"},
      {"closed before any answer", "", "ReasonPhrase = Connection closed before any response", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.Add(ScriptedReply::Canned(c.reply));
    Dir.Write("local.bin", "the old contents");
    // The row without a partial file would otherwise find the one left by the row before.
    std::filesystem::remove(LocalFile + ".part");
    const CliOutcome outcome = Run({"get", server.Url("/doc"), LocalFile});
    EXPECT_EQ(outcome.Status, 7) << outcome.Err;
    // The newline ties the match to the end of the line, so a longer message with the same
    // beginning does not pass.
    EXPECT_NE(outcome.Err.find(c.message + "\n"), std::string::npos) << outcome.Err;
    EXPECT_EQ(PeerReadFile(LocalFile), "the old contents");
    // Bytes that did arrive are kept beside FILE; when none arrived, no empty partial file may
    // appear.
    EXPECT_EQ(std::filesystem::exists(LocalFile + ".part"), !c.part.empty());
    if (!c.part.empty()) {
      EXPECT_EQ(PeerReadFile(LocalFile + ".part"), c.part);
    }
  }
}

TEST_F(CommandLineTest, ProxyAuthenticationRefusedExitsWithSix) {
  // The scripted server plays the proxy.
  Server.Add(
      ScriptedReply::Canned("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: "
                            "Basic realm=\"p\"\r\n\r\n"));
  // The .test domain is reserved, so the name need not resolve: the request goes to the proxy, and
  // a client that looked up the origin itself would end with 4 instead of 6.
  const CliOutcome outcome =
      Run({"get", "http://origin.test/doc", LocalFile, "-x", "127.0.0.1:" + Server.PortText()});
  EXPECT_EQ(outcome.Status, 6) << outcome.Err;
  EXPECT_NE(outcome.Err.find("hdr>Proxy-Authenticate: Basic realm=\"p\"\n"), std::string::npos)
      << outcome.Err;
  // The status is the same as for a server's 401, so the last line must make clear that it was the
  // proxy that refused.
  EXPECT_EQ(Lines(outcome.Err).back(), "brindlewick: The proxy '127.0.0.1:" + Server.PortText() +
                                           "' answered 407 Proxy Authentication Required");
}

TEST_F(CommandLineTest, AFullDiskIsALocalFileErrorWithTheSystemsReason) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  // On Linux each write to this device fails with "no space left", which gives a full disk without
  // filling one.
  const CliOutcome outcome = Run({"get", Server.Url("/doc"), "/dev/full"});
  // The download itself went well; a status of its own tells trouble with the local file from
  // trouble with the network.
  EXPECT_EQ(outcome.Status, 3) << outcome.Err;
  EXPECT_NE(outcome.Err.find("brindlewick: cannot write '/dev/full': No space left on device\n"),
            std::string::npos)
      << outcome.Err;
}

TEST_F(CommandLineTest, AnIdleTimeoutExitsWithFourAndNamesItself) {
  // Whole seconds, and a fraction as curl takes it.
  const struct {
    const char* given;
    // The time as the message prints it, which need not be the text given: ".25" comes back as
    // "0.25 s".
    const char* shown;
  } cases[] = {{"1", "1 s"}, {"0.4", "0.4 s"}, {".25", "0.25 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // The same FILE serves all three rows, so each must start without the previous partial file.
    std::filesystem::remove(LocalFile + ".part");
    ScriptedHttpServer server;
    ScriptedReply reply =
        ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", "12345"});
    // After 5 of the 10 bytes the server holds the connection open at a gate that stays shut
    // during the run. Closing instead would end the download as a cut document, with status 7.
    reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
    server.Add(reply);
    const CliOutcome outcome =
        Run({"get", server.Url("/slow"), LocalFile, "--idle-timeout", c.given});
    // Opened only after the program has ended, so that the server's reply can finish; opened
    // earlier, it could end the transfer before the timeout does.
    server.OpenGate();
    // Part of the body had arrived, yet the status is that of a connection that timed out and not
    // the 7 of a document cut short by the server.
    EXPECT_EQ(outcome.Status, 4) << outcome.Err;
    const std::vector<std::string> lines = Lines(outcome.Err);
    // Compares whole lines, so a time printed with extra digits would not match.
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            std::string("ReasonPhrase = Idle timed out: no byte received or sent for ") + c.shown),
        lines.end())
        << outcome.Err;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RequestDone Error = 10060"), lines.end());
    EXPECT_EQ(lines.back(),
              "brindlewick: partial file kept: 5 of 10 bytes in '" + LocalFile + ".part'");
    // The bytes received before the timeout are kept, just as when the server closes early.
    EXPECT_EQ(PeerReadFile(LocalFile + ".part"), "12345");
    // Nothing wrote FILE beforehand in this test, so its absence shows that an unfinished download
    // does not even create it.
    EXPECT_FALSE(std::filesystem::exists(LocalFile));
  }
}

}  // namespace
