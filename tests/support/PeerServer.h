#pragma once
// Common life cycle of a real server run for a test: a temporary directory
// for its configuration and logs, a free loopback port, a child process that
// is known to be listening before the constructor returns, and a stop (group
// included) plus cleanup on destruction.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/PeerProcess.h"
#include "support/PeerTempDir.h"

// Thrown when the server's program is not installed; tests skip on it.
class PeerUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PeerCredentials {
  std::string user;
  std::string password;
};

class PeerServer {
 public:
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;
  virtual ~PeerServer();

  static constexpr const char* kHost = "127.0.0.1";
  // The address it listens on: kHost, or "::1" for a server started on IPv6.
  std::string Host() const { return Ipv6_ ? "::1" : kHost; }
  // Host and port as a URL's authority: "127.0.0.1:8080", "[::1]:8080".
  std::string Authority() const;
  int Port() const { return Port_; }
  const std::filesystem::path& Dir() const { return Dir_.Path(); }
  pid_t Pid() const { return Process_.Pid(); }
  // The server's error log and console output (tail of each), for failure messages.
  std::string Log() const;

  // "" when `program` is installed, else a message saying it is missing.
  static std::string MissingProgram(const std::string& program);

 protected:
  PeerServer(const std::string& name, const std::string& program);

  // Writes the configuration for `port` and returns the command line.
  using Launch = std::function<std::vector<std::string>(int port)>;
  // Makes Start listen on ::1 instead of 127.0.0.1.
  void ListenOnIPv6() { Ipv6_ = true; }
  bool OnIPv6() const { return Ipv6_; }
  // Starts the server on a fresh free port (retrying when the port was taken
  // meanwhile) and returns once the port accepts connections. Throws
  // std::runtime_error with Log() when the server does not come up.
  void Start(const Launch& launch);
  // Log files (relative to Dir()) that Log() shows, besides the console output.
  void AddLog(const std::string& relative) { Logs_.push_back(relative); }
  const PeerTempDir& Files() const { return Dir_; }

 private:
  enum class Outcome { kReady, kPortTaken, kFailed };
  Outcome WaitUntilListening(int port);

  std::string Name_;
  std::string Program_;
  PeerTempDir Dir_;
  PeerProcess Process_;  // declared after Dir_: stopped before the directory goes
  int Port_ = 0;
  bool Ipv6_ = false;
  std::vector<std::string> Logs_;
};

// A random password of letters and digits, so that no fixed secret is built in.
std::string PeerRandomPassword();
