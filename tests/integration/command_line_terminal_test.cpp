// The command line with a person at a terminal and signals from the shell: the password
// prompt (through a pseudo-terminal), escaped server bytes and the summary line there,
// Ctrl-C and SIGTERM, an ignored SIGINT, and no display for the window.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliFixture.h"

namespace {

using namespace clitest;
using support::ReplyStep;
using support::ScriptedReply;
using support::ScriptedSocksServer;

// The program on a pseudo-terminal of its own (standard input, output and error, and the
// controlling terminal).
class PtyProcess {
 public:
  PtyProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv{BrindlewickProgram().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> rawArgs, rawEnv;
    for (std::string& a : argv) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (std::string& e : envCopy) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    Pid_ = ::forkpty(&Master_, nullptr, nullptr, nullptr);
    if (Pid_ == 0) {
      ::execve(rawArgs[0], rawArgs.data(), rawEnv.data());
      ::_exit(127);
    }
  }
  ~PtyProcess() {
    if (Pid_ > 0) {
      ::kill(Pid_, SIGKILL);
      Wait();
    }
    if (Master_ >= 0) ::close(Master_);
    if (Held_ >= 0) ::close(Held_);
  }

  // Reads until the screen shows `text` (true) or the terminal closed (false).
  bool ReadUntil(const std::string& text) {
    while (Screen.find(text) == std::string::npos) {
      if (!ReadSome()) return false;
    }
    return true;
  }
  void Type(const std::string& text) {
    ASSERT_EQ(::write(Master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Signal(int signal) { ::kill(Pid_, signal); }
  // Holds the terminal open from this side too, so that its settings outlive the program
  // (the last close of a pseudo-terminal resets them).
  void HoldTerminal() {
    Held_ = ::open(::ptsname(Master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(Held_, 0);
  }
  // The terminal's echo as the program left it.
  bool Echoes() const {
    termios mode{};
    return ::tcgetattr(Held_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  }
  // The program's end, without reading the terminal to its close (held open, it never closes).
  int WaitForExit() {
    int status = 0;
    while (::waitpid(Pid_, &status, 0) < 0 && errno == EINTR) {
    }
    Pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int Wait() {
    while (ReadSome()) {
    }
    int status = 0;
    while (::waitpid(Pid_, &status, 0) < 0 && errno == EINTR) {
    }
    Pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Screen;

 private:
  bool ReadSome() {
    // Generous bound, only so that a broken program fails the test instead of hanging it.
    pollfd p{Master_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(Master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the program closed its side
    Screen.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t Pid_ = -1;
  int Master_ = -1;
  int Held_ = -1;
};

std::vector<std::string> BaseEnv(const std::vector<std::string>& fixtureEnv) {
  std::vector<std::string> env = fixtureEnv;
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("TERM=dumb");
  return env;
}

TEST_F(CommandLineTest, TheTerminalAsksForThePasswordWithoutEcho) {
  Server.Add(ScriptedReply::Canned(
      "HTTP/1.0 200 OK\r\nX-Note: \x1b]0;owned\x07\r\nContent-Length: 5\r\n\r\nhello"));
  PtyProcess program({"get", Server.Url("/private"), LocalFile, "-u", "alice"}, BaseEnv(Env));
  ASSERT_TRUE(program.ReadUntil("Enter password for user 'alice': ")) << program.Screen;
  program.Type("s3cret\n");
  EXPECT_EQ(program.Wait(), 0) << program.Screen;
  ASSERT_EQ(Server.Requests().size(), 1u);
  // "alice:s3cret"
  EXPECT_NE(Server.Requests()[0].Header.find("Authorization: Basic YWxpY2U6czNjcmV0\r\n"),
            std::string::npos);
  EXPECT_EQ(program.Screen.find("s3cret"), std::string::npos) << program.Screen;
  // Bytes that would drive the terminal arrive escaped.
  EXPECT_NE(program.Screen.find("hdr>X-Note: \\x1B]0;owned\\x07"), std::string::npos)
      << program.Screen;
  EXPECT_EQ(program.Screen.find('\x07'), std::string::npos);
  // The progress display leaves one summary line.
  EXPECT_NE(program.Screen.find("Received 5 B in "), std::string::npos) << program.Screen;
  EXPECT_EQ(PeerReadFile(LocalFile), "hello");
}

TEST_F(CommandLineTest, EachLoginWithoutItsPasswordAsksOnTheTerminal) {
  const std::string proxy = "127.0.0.1:" + Server.PortText();
  const struct {
    const char* name;
    std::vector<std::string> options;  // '%' stands for the SOCKS server's port
    std::string prompt;
    std::string sent;  // a line of the request; empty: the SOCKS server checks the login
  } cases[] = {
      {"the server",
       {"-u", "alice"},
       "Enter password for user 'alice': ",
       "Authorization: Basic YWxpY2U6czNjcmV0"},
      {"the proxy",
       {"-x", proxy, "--proxy-user", "bob"},
       "Enter proxy password for user 'bob': ",
       "Proxy-Authorization: Basic Ym9iOnMzY3JldA=="},
      {"the proxy, named in --proxy",
       {"-x", "http://bob@" + proxy},
       "Enter proxy password for user 'bob': ",
       "Proxy-Authorization: Basic Ym9iOnMzY3JldA=="},
      {"the SOCKS server",
       {"--socks", "127.0.0.1:%", "--socks-user", "alice"},
       "Enter SOCKS password for user 'alice': ",
       ""},
      {"the SOCKS server, named in its URL",
       {"--socks", "socks5://alice@127.0.0.1:%"},
       "Enter SOCKS password for user 'alice': ",
       ""},
  };
  std::size_t request = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    ScriptedSocksServer socks(
        Relayed(SocksGrant("5", Server.Port(), "alice", "s3cret"), Server.Port()));
    const bool proxied = c.sent.starts_with("Proxy");
    // The bound only turns a login the SOCKS server waits on into a failure instead of a hang.
    std::vector<std::string> args{"get", proxied ? "http://127.0.0.1/doc" : Server.Url("/doc"),
                                  LocalFile, "--max-time", "30"};
    for (std::string option : c.options) {
      if (const std::size_t at = option.find('%'); at != std::string::npos)
        option.replace(at, 1, socks.PortText());
      args.push_back(option);
    }
    PtyProcess program(args, BaseEnv(Env));
    ASSERT_TRUE(program.ReadUntil(c.prompt)) << program.Screen;
    program.Type("s3cret\n");
    EXPECT_EQ(program.Wait(), 0) << program.Screen;
    EXPECT_EQ(program.Screen.find("s3cret"), std::string::npos) << program.Screen;
    ASSERT_EQ(Server.Requests().size(), request + 1);
    const std::string header = Server.Requests().at(request++).Header;
    if (c.sent.empty()) {
      EXPECT_EQ(socks.Failure(), "");
      EXPECT_EQ(socks.Connections(), 1);
    } else {
      EXPECT_NE(header.find(c.sent + "\r\n"), std::string::npos) << header;
    }
  }
}

TEST_F(CommandLineTest, ASignalAtThePasswordPromptGivesTheTerminalItsEchoBack) {
  struct Case {
    const char* name;
    int signal;  // sent to the program, or 0 to type Ctrl-C
    int wantStatus;
  };
  for (const Case& c :
       {Case{"Ctrl-C typed", 0, 128 + SIGINT}, Case{"SIGTERM", SIGTERM, 128 + SIGTERM},
        Case{"hang-up", SIGHUP, 128 + SIGHUP}}) {
    SCOPED_TRACE(c.name);
    PtyProcess program({"get", Server.Url("/private"), LocalFile, "-u", "alice"}, BaseEnv(Env));
    ASSERT_TRUE(program.ReadUntil("Enter password for user 'alice': ")) << program.Screen;
    program.HoldTerminal();
    ASSERT_FALSE(program.Echoes());
    if (c.signal == 0)
      program.Type("\x03");
    else
      program.Signal(c.signal);
    EXPECT_EQ(program.WaitForExit(), c.wantStatus) << program.Screen;
    EXPECT_TRUE(program.Echoes());
  }
  EXPECT_EQ(Server.Connections(), 0);
}

TEST_F(CommandLineTest, WithoutATerminalAMissingPasswordIsAUsageError) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--user", "alice"},
        std::vector<std::string>{"-x", "127.0.0.1:3128", "--proxy-user", "bob"},
        std::vector<std::string>{"--socks", "127.0.0.1:1080", "--socks-user", "carol"}}) {
    std::vector<std::string> args{"get", Server.Url("/x"), LocalFile};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliOutcome outcome = Run(args);
    EXPECT_EQ(outcome.Status, 2) << outcome.Err;
    EXPECT_NE(outcome.Err.find("needs a password"), std::string::npos) << outcome.Err;
    EXPECT_EQ(Lines(outcome.Err).size(), 1u);
  }
  EXPECT_EQ(Server.Connections(), 0);
}

ScriptedReply PartThenSilence() {
  ScriptedReply reply =
      ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", "partial"});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  return reply;
}

TEST_F(CommandLineTest, CtrlCAndSigtermAbortCleanlyAndEndByTheSignal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ScriptedHttpServer server;
    server.Add(PartThenSilence());
    Dir.Write("local.bin", "kept");
    CliProcess process({"get", server.Url("/slow"), LocalFile}, Env, Unset);
    // The request line is logged once the transfer runs, with the signals already handled.
    ASSERT_TRUE(process.WaitForErr("cmd> GET /slow HTTP/1.0"));
    process.Signal(signal);
    const CliOutcome outcome = process.Wait();
    server.OpenGate();
    EXPECT_EQ(outcome.Status, 128 + signal) << outcome.Err;
    const std::vector<std::string> lines = Lines(outcome.Err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RequestDone Error = 3"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ReasonPhrase = Connection aborted on request"),
              lines.end())
        << outcome.Err;
    // Nothing the user asked to keep is removed: FILE, and what arrived.
    EXPECT_EQ(PeerReadFile(LocalFile), "kept");
    if (std::filesystem::exists(LocalFile + ".part")) {
      EXPECT_EQ(PeerReadFile(LocalFile + ".part"), "partial");
      EXPECT_EQ(lines.back(),
                "brindlewick: partial file kept: 7 of 100 bytes in '" + LocalFile + ".part'");
    }
    std::filesystem::remove(LocalFile + ".part");
  }
}

TEST_F(CommandLineTest, ASigintIgnoredAtTheStartStaysIgnored) {
  Server.Add(PartThenSilence());
  CliStart start;
  // What a shell does for a program started in the background.
  start.Shell = "trap '' INT; exec \"$BRINDLEWICK\" get " + Server.Url("/slow") + " " + LocalFile;
  CliProcess process({}, WithEnv({}), Unset, start);
  ASSERT_TRUE(process.WaitForErr("cmd> GET /slow HTTP/1.0"));
  // An ignored signal is discarded as it is sent.
  process.Interrupt();
  Server.OpenGate();
  const CliOutcome outcome = process.Wait();
  // The transfer went on to the server's close: no abort.
  EXPECT_EQ(outcome.Err.find("RequestDone Error = 3"), std::string::npos) << outcome.Err;
  EXPECT_NE(outcome.Status, 130) << outcome.Err;
}

TEST_F(CommandLineTest, NoDisplayAndNoCommandSaysHowToUseTheCommandLine) {
  const CliOutcome outcome = Run({});
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_EQ(Lines(outcome.Err).size(), 1u) << outcome.Err;
  EXPECT_NE(outcome.Err.find("no display"), std::string::npos) << outcome.Err;
  EXPECT_NE(outcome.Err.find("brindlewick get URL"), std::string::npos) << outcome.Err;
}

}  // namespace
