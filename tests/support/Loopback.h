#pragma once
// Plain blocking TCP endpoints on 127.0.0.1 (or ::1) for tests: a listener on a port chosen by the
// system, the accepted connection with read/write/close helpers, and a port that refuses
// connections. Every wait is a poll with a deadline, never a sleep.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace support {

inline constexpr std::chrono::milliseconds kPeerDeadline{10000};

enum class LoopbackFamily { kIPv4, kIPv6 };  // 127.0.0.1 or ::1

// One end of a TCP connection, owned by the test.
class LoopbackPeer {
 public:
  LoopbackPeer() = default;
  explicit LoopbackPeer(int Fd) : Fd_(Fd) {}
  LoopbackPeer(LoopbackPeer&& Other) noexcept;
  LoopbackPeer& operator=(LoopbackPeer&& Other) noexcept;
  ~LoopbackPeer();

  bool Valid() const { return Fd_ >= 0; }
  int Fd() const { return Fd_; }
  // The port of this end, and of the other end.
  std::uint16_t LocalPort() const;
  std::uint16_t RemotePort() const;

  // Writes every byte (blocking); false when the connection failed.
  bool Write(std::string_view Bytes);
  // Reads until Count bytes arrived, the other side closed, or Deadline passed.
  std::string Read(std::size_t Count, std::chrono::milliseconds Deadline = kPeerDeadline);
  // Reads until the other side closes (end of stream or reset) or Deadline passes.
  std::string ReadToEnd(std::chrono::milliseconds Deadline = kPeerDeadline);
  // True when the other side has closed (or reset) within Deadline; data that arrives
  // first is read and dropped.
  bool WaitForClose(std::chrono::milliseconds Deadline = kPeerDeadline);
  // Whether the last ReadToEnd / WaitForClose ended with a reset rather than a FIN.
  bool SawReset() const { return SawReset_; }

  // Sends FIN; reading stays possible.
  void ShutdownWrite();
  // Orderly close (FIN).
  void Close();
  // Abortive close: the other side sees a reset (10054).
  void Reset();

 private:
  // Waits until readable; false at the deadline.
  bool WaitReadable(std::chrono::steady_clock::time_point End) const;

  int Fd_ = -1;
  bool SawReset_ = false;
};

// A listening socket on 127.0.0.1 (or ::1) with a free port.
class LoopbackListener {
 public:
  explicit LoopbackListener(LoopbackFamily Family = LoopbackFamily::kIPv4);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t Port() const { return Port_; }
  std::string PortText() const { return std::to_string(Port_); }
  // The next connection; an invalid peer when none arrived within Deadline.
  LoopbackPeer Accept(std::chrono::milliseconds Deadline = kPeerDeadline);
  void Close();

 private:
  int Fd_ = -1;
  std::uint16_t Port_ = 0;
};

// A port on 127.0.0.1 that is held bound but not listening: a connect to it is refused
// (10061) for as long as the object lives, and nobody else can take the port meanwhile.
// On ::1 with Family kIPv6.
class RefusingPort {
 public:
  explicit RefusingPort(LoopbackFamily Family = LoopbackFamily::kIPv4);
  // One port number held in both families at once, by one socket bound to "::" for IPv4 and
  // IPv6 (bound only, so it accepts nothing): the system picks a number free in both, and
  // connects are refused on 127.0.0.1 and on ::1 alike. With ForListener the socket allows
  // a listener of the test that sets SO_REUSEADDR (ScriptedHttpServer given the port) to take
  // the number in one family, which leaves the other refusing; a socket without
  // SO_REUSEADDR still cannot take it.
  static RefusingPort InBothFamilies(bool ForListener = false);
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();

  std::uint16_t Port() const { return Port_; }
  std::string PortText() const { return std::to_string(Port_); }

 private:
  RefusingPort(int Fd, std::uint16_t Port) : Fd_(Fd), Port_(Port) {}

  int Fd_ = -1;
  std::uint16_t Port_ = 0;
};

}  // namespace support
