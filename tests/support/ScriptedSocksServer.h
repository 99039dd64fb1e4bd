#pragma once
// A SOCKS server for tests that plays a fixed script on a loopback connection: it reads
// exactly the bytes it expects, answers canned bytes, waits at gates the test opens,
// closes or resets when told, and can hand the connection on to a real destination. It
// runs on its own thread on 127.0.0.1 with a free port; given several scripts, it plays
// one per accepted connection, in order.
//
//   ScriptedSocksServer server({SocksStep::Expect(Bytes({5, 1, 0})),
//                               SocksStep::Reply(Bytes({5})),
//                               SocksStep::AwaitGate(),        // the test calls OpenGate()
//                               SocksStep::Reply(Bytes({0}))});
//
// After the last step the server reads (and records) until the client closes.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace support {

// Bytes given as numbers: Bytes({0x05, 0x01, 0x00}).
std::string Bytes(std::initializer_list<int> Values);
// Bytes as hexadecimal pairs ("05 01 00"), for messages.
std::string HexBytes(const std::string& Data);

struct SocksStep {
  enum class Kind {
    Expect,     // read exactly Data.size() bytes; they must equal Data
    Reply,      // write Data in one write
    AwaitGate,  // wait until OpenGate() was called once more than for the gates before
    Close,      // orderly close (FIN), then read until the client closes; ends the script
    Reset,      // abortive close (the client sees 10054) and end the script
    Relay,      // connect to 127.0.0.1:Port and pass bytes both ways until both sides have
                // closed (a reset ends both at once); ends the script. Not recorded.
  };
  Kind What = Kind::Reply;
  std::string Data;
  std::uint16_t Port = 0;

  static SocksStep Expect(std::string Data) { return {Kind::Expect, std::move(Data)}; }
  static SocksStep Reply(std::string Data) { return {Kind::Reply, std::move(Data)}; }
  static SocksStep AwaitGate() { return {Kind::AwaitGate, {}}; }
  static SocksStep Close() { return {Kind::Close, {}}; }
  static SocksStep Reset() { return {Kind::Reset, {}}; }
  static SocksStep Relay(std::uint16_t Port) { return {Kind::Relay, {}, Port}; }
};

// One script per connection: the first accepted connection plays PerConnection[0], and so
// on. ScriptedSocksServer server(SocksScripts{{FirstScript, SecondScript}});
struct SocksScripts {
  explicit SocksScripts(std::vector<std::vector<SocksStep>> Scripts)
      : PerConnection(std::move(Scripts)) {}
  std::vector<std::vector<SocksStep>> PerConnection;
};

class ScriptedSocksServer {
 public:
  explicit ScriptedSocksServer(std::vector<SocksStep> Script);
  explicit ScriptedSocksServer(SocksScripts Scripts);
  ~ScriptedSocksServer();
  ScriptedSocksServer(const ScriptedSocksServer&) = delete;
  ScriptedSocksServer& operator=(const ScriptedSocksServer&) = delete;

  std::uint16_t Port() const { return Port_; }
  std::string PortText() const { return std::to_string(Port_); }

  void OpenGate();

  // Every byte the clients sent, in order (what a Relay step passes on is left out).
  std::string Received() const;
  // What went differently from the script (wrong bytes, an early close); empty otherwise.
  std::string Failure() const;
  // Every step of every script has been played.
  bool ScriptDone() const;
  // The client closed its side after the script, on every connection.
  bool ClientClosed() const;
  // Blocks until the client has closed its side after the script, on every connection (the
  // client's own close needs no message pumping); false when that did not happen within
  // Deadline.
  bool AwaitClientClosed(std::chrono::milliseconds Deadline = std::chrono::seconds(10));
  int Connections() const;

 private:
  enum class Wait { Ready, Stop };
  void Run();
  // False when the connection is to be dropped at once (a reset, a failure, stopping).
  bool Play(int Fd, const std::vector<SocksStep>& Script);
  // Passes bytes between Fd and a new connection to 127.0.0.1:Port until both have closed.
  bool Relay(int Fd, std::uint16_t Port, const std::string& Where);
  // Writes every byte; false when the connection failed.
  static bool SendAll(int Fd, const char* Data, std::size_t Size);
  void ReadToClose(int Fd);
  // Reads and records up to Want bytes: the count, 0 at the client's close, -1 to stop.
  ssize_t ReadSome(int Fd, char* Buffer, std::size_t Want);
  // Blocks until Fd is readable (or closed) or the server stops.
  Wait WaitReadable(int Fd);
  // Blocks until OpenGate() was called Gate times or the server stops.
  Wait WaitGate(int Gate);
  void DrainWake();
  bool Stopping() const;
  void Fail(std::string Why);
  void MarkDone();

  std::vector<std::vector<SocksStep>> Scripts_;
  int ListenFd_ = -1;
  int WakeFd_ = -1;
  std::uint16_t Port_ = 0;

  mutable std::mutex Mutex_;
  std::condition_variable Changed_;
  bool Stop_ = false;
  int GatesOpened_ = 0;
  std::string Received_;
  std::string Failure_;
  std::size_t ScriptsDone_ = 0;
  std::size_t ClientsClosed_ = 0;
  int Connections_ = 0;
  std::thread Thread_;
};

}  // namespace support
