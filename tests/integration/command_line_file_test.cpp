// The command line's local file: replaced only by a whole document, kept as FILE.part after a
// failure, written in place when it is a pipe or a device, '-' for standard output and input,
// and named after the URL when left out.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/Loopback.h"

namespace {

using namespace clitest;
using support::ReplyStep;
using support::ScriptedReply;

TEST_F(CommandLineTest, ASuccessReplacesTheFileAndKeepsItsPermissions) {
  const struct {
    ::mode_t before;
    ::mode_t after;
  } cases[] = {
      {0640, 0640},
      {0755, 0755},
      // A write into the file would clear set-user-ID and set-group-ID too.
      {06755, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Dir.Write("local.bin", "an older and longer document");
    ::chmod(LocalFile.c_str(), c.before);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew"));
    const CliOutcome outcome = Run({"get", Server.Url("/doc"), LocalFile});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_EQ(PeerReadFile(LocalFile), "new");
    struct stat info {};
    ASSERT_EQ(::stat(LocalFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after);
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"local.bin"});
    EXPECT_EQ(outcome.Out, "Content type is \nDocument stored in '" + LocalFile + "' Size=3\n");
  }
}

TEST_F(CommandLineTest, ASuccessRemovesWhatAnEarlierFailureKept) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "FILE is a link" : "FILE");
    std::filesystem::remove(LocalFile);
    std::filesystem::remove(Dir.Path() / "real.bin");
    std::string kept = LocalFile + ".part";
    if (linked) {
      // The part was kept beside the file the link names.
      Dir.Write("real.bin", "old");
      std::filesystem::create_symlink(Dir.Path() / "real.bin", LocalFile);
      kept = (Dir.Path() / "real.bin.part").string();
    }
    Dir.Write(std::filesystem::path(kept).filename().string(), "stale");
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nwhole"));
    const CliOutcome outcome = Run({"get", Server.Url("/doc"), LocalFile});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_EQ(PeerReadFile(LocalFile), "whole");
    EXPECT_FALSE(std::filesystem::exists(kept));
  }
  // Only a file: anything else of that name stays.
  std::filesystem::remove(Dir.Path() / "real.bin");
  std::filesystem::remove(LocalFile);
  std::filesystem::create_directory(LocalFile + ".part");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nwhole"));
  EXPECT_EQ(Run({"get", Server.Url("/doc"), LocalFile}).Status, 0);
  EXPECT_TRUE(std::filesystem::is_directory(LocalFile + ".part"));
}

// The user's own rights decide, not those of the folder (root may write anything: the test
// then runs the program as nobody).
TEST_F(CommandLineTest, AFileTheUserMayNotWriteIsRefused) {
  Dir.Write("local.bin", "read only");
  ::chmod(LocalFile.c_str(), 0444);
  ::chmod(Dir.Path().c_str(), 0777);
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nnew"));
  CliStart start;
  const std::string command = "\"$BRINDLEWICK\" get " + Server.Url("/doc") + " " + LocalFile;
  start.Shell = ::geteuid() == 0
                    ? "exec setpriv --reuid=65534 --regid=65534 --clear-groups " + command
                    : "exec " + command;
  const CliOutcome outcome = Run({}, {}, start);
  EXPECT_EQ(outcome.Status, 3) << outcome.Err;
  EXPECT_EQ(outcome.Err, "brindlewick: Cannot create file " + LocalFile + ". Permission denied\n");
  EXPECT_EQ(PeerReadFile(LocalFile), "read only");
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"local.bin"});
  EXPECT_EQ(Server.Connections(), 0);
}

TEST_F(CommandLineTest, AFailureKeepsTheFileAndWhatArrivedAsPart) {
  Dir.Write("local.bin", "precious");
  ScriptedReply reply = ScriptedReply::Pieces(
      {"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(5000, 'x')});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  Server.Add(reply);
  // Whatever ends the transfer early (here the whole-request limit), FILE stays untouched.
  const CliOutcome outcome = Run({"get", Server.Url("/big"), LocalFile, "--max-time", "1"});
  Server.OpenGate();
  EXPECT_EQ(outcome.Status, 4) << outcome.Err;
  EXPECT_EQ(PeerReadFile(LocalFile), "precious");
  EXPECT_EQ(PeerReadFile(LocalFile + ".part"), std::string(5000, 'x'));
  EXPECT_EQ(Lines(outcome.Err).back(),
            "brindlewick: partial file kept: 5000 of 100000 bytes in '" + LocalFile + ".part'");
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"local.bin", "local.bin.part"}));
  EXPECT_EQ(outcome.Out, "");
}

TEST_F(CommandLineTest, NothingArrivedLeavesNoPartialFile) {
  support::RefusingPort refusing;
  const CliOutcome outcome =
      Run({"get", "http://127.0.0.1:" + refusing.PortText() + "/doc", LocalFile});
  EXPECT_EQ(outcome.Status, 4);
  EXPECT_TRUE(FilesInDir().empty());
  EXPECT_EQ(outcome.Err.find("partial"), std::string::npos);
}

CliStart InDirOf(const std::filesystem::path& dir) {
  CliStart start;
  start.Cwd = dir.string();
  return start;
}

TEST_F(CommandLineTest, FileLeftOutIsNamedAfterTheUrl) {
  const auto InDir = [this] { return InDirOf(Dir.Path()); };
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nreport"));
  const CliOutcome outcome = Run({"get", Server.Url("/files/report.txt?version=2")}, {}, InDir());
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(PeerReadFile((Dir.Path() / "report.txt").string()), "report");
  EXPECT_NE(outcome.Out.find("Document stored in 'report.txt' Size=6"), std::string::npos)
      << outcome.Out;
  // Nothing to name it after: a usage error, before anything is sent.
  const CliOutcome none = Run({"get", Server.Url("/files/")});
  EXPECT_EQ(none.Status, 2);
  EXPECT_NE(none.Err.find("names no file; give FILE"), std::string::npos) << none.Err;
  EXPECT_EQ(Server.Connections(), 1);
}

TEST_F(CommandLineTest, DashIsStandardOutputForGetAndTheReportMovesToStandardError) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody"));
  const CliOutcome outcome = Run({"get", Server.Url("/doc"), "-"});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, "body");
  EXPECT_EQ(
      Tail(Lines(outcome.Err), 2),
      (std::vector<std::string>{"Content type is text/plain", "Document stored in '-' Size=4"}));
}

TEST_F(CommandLineTest, DashIsStandardInputForPut) {
  Dir.Write("input.txt", "from standard input");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 201 Created\r\n\r\nstored"));
  CliStart start;
  start.Stdin = (Dir.Path() / "input.txt").string();
  const CliOutcome outcome = Run({"put", Server.Url("/up/in.txt"), "-"}, {}, start);
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Body, "from standard input");
  EXPECT_NE(Server.Requests()[0].Header.find("Content-Length: 19\r\n"), std::string::npos);
  EXPECT_EQ(outcome.Out, "stored\n");
}

TEST_F(CommandLineTest, APipeTargetEndsAtOnceWhenItsReaderGoes) {
  // Far more than a pipe holds, then silence: only the closed pipe can end the transfer.
  ScriptedReply reply = ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\n\r\n"});
  reply.Then(ReplyStep{ReplyStep::Kind::SendPattern, {}, 4 << 20, 0});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  Server.Add(reply);
  CliStart start;
  start.Shell = "{ \"$BRINDLEWICK\" get " + Server.Url("/big") +
                " /dev/stdout 2>/dev/null; echo $? >&2; } | head -c 10";
  const CliOutcome outcome = Run({}, {}, start);
  Server.OpenGate();
  EXPECT_EQ(outcome.Status, 0);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += support::PatternByte(static_cast<std::uint64_t>(i));
  EXPECT_EQ(outcome.Out, expected);
  // The program saw the broken pipe as a local file error, not as death by SIGPIPE.
  EXPECT_EQ(outcome.Err, "3\n");
}

TEST_F(CommandLineTest, ALinkIsFollowedAndStays) {
  Dir.Write("real.bin", "old");
  std::filesystem::create_symlink(Dir.Path() / "real.bin", LocalFile);
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nnew"));
  const CliOutcome outcome = Run({"get", Server.Url("/doc"), LocalFile});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_TRUE(std::filesystem::is_symlink(LocalFile));
  EXPECT_EQ(PeerReadFile((Dir.Path() / "real.bin").string()), "new");
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"local.bin", "real.bin"}));
}

}  // namespace

// A file that stops growing (here the size limit of the process): the transfer fails as a
// local file error, whether the write that fails is one during the transfer or the last one,
// and the part written is kept.
TEST_F(CommandLineTest, AFileThatCannotGrowFailsTheTransferAndKeepsWhatWasWritten) {
  constexpr std::size_t kLimit = 40 * 512;  // ulimit -f counts 512-byte blocks
  for (const std::size_t size : {std::size_t{30000}, std::size_t{400000}}) {
    SCOPED_TRACE("body of " + std::to_string(size));
    const std::string body = support::PatternBytes(size);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) +
                                     "\r\n\r\n" + body));
    CliStart start;
    start.Shell = "ulimit -f 40; trap '' XFSZ; exec \"$BRINDLEWICK\" get " + Server.Url("/doc") +
                  " " + LocalFile;
    const CliOutcome outcome = Run({}, {}, start);
    EXPECT_EQ(outcome.Status, 3) << outcome.Err;
    const std::vector<std::string> last = Tail(Lines(outcome.Err), 2);
    EXPECT_EQ(last, (std::vector<std::string>{
                        "brindlewick: cannot write '" + LocalFile + "': File too large",
                        "brindlewick: partial file kept: " + std::to_string(kLimit) + " of " +
                            std::to_string(size) + " bytes in '" + LocalFile + ".part'"}))
        << outcome.Err;
    EXPECT_EQ(PeerReadFile(LocalFile + ".part"), body.substr(0, kLimit));
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"local.bin.part"});
    EXPECT_EQ(outcome.Out, "");
    std::filesystem::remove(LocalFile + ".part");
  }
}
