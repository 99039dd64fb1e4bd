#pragma once
// A SOCKS server for tests that plays a fixed script on one loopback connection: it reads
// exactly the bytes it expects, answers canned bytes, waits at gates the test opens, and
// closes or resets when told. It runs on its own thread on 127.0.0.1 with a free port.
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
  };
  Kind What = Kind::Reply;
  std::string Data;

  static SocksStep Expect(std::string Data) { return {Kind::Expect, std::move(Data)}; }
  static SocksStep Reply(std::string Data) { return {Kind::Reply, std::move(Data)}; }
  static SocksStep AwaitGate() { return {Kind::AwaitGate, {}}; }
  static SocksStep Close() { return {Kind::Close, {}}; }
  static SocksStep Reset() { return {Kind::Reset, {}}; }
};

class ScriptedSocksServer {
 public:
  explicit ScriptedSocksServer(std::vector<SocksStep> Script);
  ~ScriptedSocksServer();
  ScriptedSocksServer(const ScriptedSocksServer&) = delete;
  ScriptedSocksServer& operator=(const ScriptedSocksServer&) = delete;

  std::uint16_t Port() const { return Port_; }
  std::string PortText() const { return std::to_string(Port_); }

  void OpenGate();

  // Every byte the client sent, in order.
  std::string Received() const;
  // What went differently from the script (wrong bytes, an early close); empty otherwise.
  std::string Failure() const;
  // Every step has been played.
  bool ScriptDone() const;
  // The client closed its side after the script.
  bool ClientClosed() const;
  // Blocks until the client has closed its side after the script (the client's own close
  // needs no message pumping); false when that did not happen within Deadline.
  bool AwaitClientClosed(std::chrono::milliseconds Deadline = std::chrono::seconds(10));
  int Connections() const;

 private:
  enum class Wait { Ready, Stop };
  void Run();
  // False when the connection is to be dropped at once (a reset, a failure, stopping).
  bool Play(int Fd);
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

  std::vector<SocksStep> Script_;
  int ListenFd_ = -1;
  int WakeFd_ = -1;
  std::uint16_t Port_ = 0;

  mutable std::mutex Mutex_;
  std::condition_variable Changed_;
  bool Stop_ = false;
  int GatesOpened_ = 0;
  std::string Received_;
  std::string Failure_;
  bool ScriptDone_ = false;
  bool ClientClosed_ = false;
  int Connections_ = 0;
  std::thread Thread_;
};

}  // namespace support
