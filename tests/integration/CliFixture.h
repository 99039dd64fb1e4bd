#pragma once
// The fixture of the command-line tests: the built program run against loopback servers,
// with a temporary folder, no display and a home of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/PeerTempDir.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocksServer.h"

namespace clitest {

using support::ScriptedHttpServer;

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t n) {
  return lines.size() < n ? lines : std::vector<std::string>(lines.end() - n, lines.end());
}

class CommandLineTest : public ::testing::Test {
 protected:
  PeerTempDir Dir{"brindle-cli"};
  ScriptedHttpServer Server;
  std::string LocalFile = (Dir.Path() / "local.bin").string();
  // No display, and a home of its own so that any settings written would show.
  std::vector<std::string> Env{"HOME=" + (Dir.Path() / "home").string(),
                               "XDG_CONFIG_HOME=" + (Dir.Path() / "home/.config").string()};
  std::vector<std::string> Unset{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

  void SetUp() override {
    if (!std::filesystem::exists(BrindlewickProgram())) {
      GTEST_SKIP() << "the program is not built (" << BrindlewickProgram() << ")";
    }
    std::filesystem::create_directories(Dir.Path() / "home");
  }

  CliOutcome Run(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                 const CliStart& start = {}) {
    return TakeTiming(RunCli(args, WithEnv(extraEnv), Unset, start));
  }

  // Moves the "Timing: " line out of the log into Timing (the last attempt's, after
  // --retry). It ends the log of its attempt: only the closing lines ("brindlewick: ...") and
  // the summary may follow it, up to the next attempt.
  static CliOutcome TakeTiming(CliOutcome outcome) {
    std::string err;
    bool after = false;
    for (const std::string& line : Lines(outcome.Err)) {
      if (line.rfind("Timing: ", 0) == 0) {
        EXPECT_FALSE(after) << "a second timing line in one attempt: " << line;
        outcome.Timing = line;
        after = true;
        continue;
      }
      if (line.rfind("brindlewick: attempt ", 0) == 0) after = false;
      if (after && line.rfind("brindlewick: ", 0) != 0 && line.rfind("Received ", 0) != 0 &&
          line.rfind("Sent ", 0) != 0)
        ADD_FAILURE() << "a log line after the timing line: " << line;
      err += line + "\n";
    }
    // A last line without its line end keeps it so.
    if (!outcome.Err.empty() && outcome.Err.back() != '\n' && !err.empty()) err.pop_back();
    outcome.Err = err;
    return outcome;
  }

  std::vector<std::string> WithEnv(const std::vector<std::string>& extraEnv) const {
    std::vector<std::string> env = Env;
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
  }

  // The names in the folder of the local file, sorted (temporary files would show).
  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
      if (entry.path().filename() != "home") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> LoggedRequest(std::size_t request = 0) const {
    std::vector<std::string> lines;
    for (const std::string& line : Server.Requests().at(request).Lines()) {
      lines.push_back("cmd> " + line);
    }
    lines.push_back("cmd> ");
    return lines;
  }
};

inline std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// --- A scripted SOCKS server in front of the scripted HTTP server ------------------------

inline std::string PortBytes(std::uint16_t port) {
  return support::Bytes({port >> 8, port & 0xFF});
}

// What a SOCKS server sees and answers, at each level, until it grants dest:port (a name
// only at level 4A and 5).
inline std::vector<support::SocksStep> SocksGrant(const std::string& level, std::uint16_t port,
                                                  const std::string& user = "",
                                                  const std::string& password = "",
                                                  const std::string& dest = "127.0.0.1") {
  using support::Bytes;
  using support::SocksStep;
  if (level == "4" || level == "4A") {
    const std::string address = level == "4" ? Bytes({127, 0, 0, 1}) : Bytes({0, 0, 0, 1});
    std::string request = Bytes({4, 1}) + PortBytes(port) + address + user + Bytes({0});
    if (level == "4A") request += dest + Bytes({0});
    return {SocksStep::Expect(request), SocksStep::Reply(Bytes({0, 90, 0, 0, 0, 0, 0, 0}))};
  }
  std::vector<SocksStep> steps;
  if (user.empty()) {
    steps = {SocksStep::Expect(Bytes({5, 1, 0})), SocksStep::Reply(Bytes({5, 0}))};
  } else {
    steps = {SocksStep::Expect(Bytes({5, 1, 2})), SocksStep::Reply(Bytes({5, 2})),
             SocksStep::Expect(Bytes({1, static_cast<int>(user.size())}) + user +
                               Bytes({static_cast<int>(password.size())}) + password),
             SocksStep::Reply(Bytes({1, 0}))};
  }
  steps.push_back(SocksStep::Expect(Bytes({5, 1, 0, 3, static_cast<int>(dest.size())}) + dest +
                                    PortBytes(port)));
  steps.push_back(SocksStep::Reply(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38})));
  return steps;
}

// The grant, then the connection relayed to the port.
inline std::vector<support::SocksStep> Relayed(std::vector<support::SocksStep> steps,
                                               std::uint16_t port) {
  steps.push_back(support::SocksStep::Relay(port));
  return steps;
}

}  // namespace clitest
