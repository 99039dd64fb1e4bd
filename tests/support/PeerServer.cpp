/*
 * Brings up one server process for a test and waits until it really listens. Start picks a free
 * port, has the caller's launch function prepare a command line for it, runs that and polls
 * through WaitUntilListening. A port lost to another process leads to a new attempt; other
 * failures throw with the log attached. Port_ is set only on success, so launch code must use the
 * port it is given.
 */
#include "support/PeerServer.h"

#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/PeerNet.h"

namespace {

constexpr int kAttempts = 4;
// Applies to each attempt anew; the message in Start spells out the same 20 s.
constexpr auto kStartDeadline = std::chrono::seconds(20);
constexpr size_t kLogTail = 16 * 1024;
const char* const kConsole = "console.log";

std::string Tail(const std::string& text) {
  if (text.size() <= kLogTail) return text;
  return "...\n" + text.substr(text.size() - kLogTail);
}

}  // namespace

PeerServer::PeerServer(const std::string& name, const std::string& program)
    : Name_(name), Program_(program), Dir_(name) {
  if (const std::string missing = MissingProgram(program); !missing.empty()) {
    throw PeerUnavailable(missing);
  }
}

PeerServer::~PeerServer() = default;

std::string PeerServer::MissingProgram(const std::string& program) {
  if (access(program.c_str(), X_OK) == 0) return {};
  return program + " is not installed (run scripts/setup.sh)";
}

std::string PeerServer::Authority() const {
  return (Ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(Port_);
}

std::string PeerServer::Log() const {
  std::string text;
  std::vector<std::string> files = Logs_;
  files.push_back(kConsole);
  for (const auto& file : files) {
    text += "==> " + (Dir_.Path() / file).string() + " <==\n" + Tail(Dir_.Read(file)) + "\n";
  }
  return text;
}

void PeerServer::Start(const Launch& launch) {
  std::string why;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int port = PeerFreePort(Ipv6_);
    Process_.Start(launch(port), Dir_.Path() / kConsole, Dir_.Path());
    const Outcome outcome = WaitUntilListening(port);
    if (outcome == Outcome::kReady) {
      Port_ = port;
      return;
    }
    // Read before Stop, which ends and reaps the child, so that the message can tell an exit from
    // a timeout.
    const bool exited = Process_.Exited();
    Process_.Stop();
    const std::string where =
        Name_ + " on " + (Ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    if (outcome == Outcome::kFailed) {
      throw std::runtime_error(where + " did not start (" +
                               (exited ? "it exited" : "no listener within 20 s") + "):\n" + Log());
    }
    why += where + ": port taken by another process\n";
  }
  throw std::runtime_error(why + Name_ + " found no free port:\n" + Log());
}

PeerServer::Outcome PeerServer::WaitUntilListening(int port) {
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    // Checked before the port, so that another process's listener is not mistaken for a server
    // that has already died.
    if (Process_.Exited()) {
      return Log().find("Address already in use") != std::string::npos ? Outcome::kPortTaken
                                                                       : Outcome::kFailed;
    }
    if (PeerAcceptsConnections(port, Ipv6_)) {
      switch (PeerListenerOwner(Process_.Pid(), port, Ipv6_)) {
        case PeerListener::kOurs:
        // An owner that cannot be determined counts as ours, since the port answers.
        case PeerListener::kUnknown: return Outcome::kReady;
        case PeerListener::kSomeoneElses: return Outcome::kPortTaken;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return Outcome::kFailed;
    std::this_thread::sleep_for(pause);
    // The pauses grow as 5, 10, 20, 40, 80 and then 100 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

std::string PeerRandomPassword() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  // The array holds 62 characters and a NUL, so sizeof is 63 and the inclusive upper bound 61, the
  // index of '9'.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[pick(device)];
  return password;
}
