#pragma once
// A TLS server for tests on its own thread, 127.0.0.1 (or ::1) and a free port: each accepted
// connection runs the handshake with the given certificate and, when it succeeds, the
// test's handler with the session (blocking reads and writes). What each connection did
// is recorded.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPki.h"

namespace support {

class TlsConnection {
 public:
  explicit TlsConnection(void* Ssl) : Ssl_(Ssl) {}
  // Reads until Marker has arrived (kept in the result) or the session ended.
  std::string ReadUntil(const std::string& Marker);
  // Reads exactly Count bytes unless the session ends first.
  std::string Read(std::size_t Count);
  bool Write(const std::string& Bytes);
  // Sends close_notify.
  void Shutdown();
  // Ends the connection's sending side too (the peer sees the end of the stream).
  void EndStream();
  // Bytes straight onto the connection, beside the session: a broken server's plaintext, or
  // records made by hand.
  bool WriteRaw(const std::string& Bytes);
  // Makes the session fail on this side, which sends the client a fatal alert
  // (bad_record_mac); the session is of no use afterwards.
  void SendFatalAlert();
  // Waits until the client has closed the connection, discarding whatever it sends.
  void AwaitClose();

 private:
  void* Ssl_;
};

struct TlsServerOptions {
  TestCertificate Certificate;
  // 0: OpenSSL's defaults; otherwise the only version offered (0x0301 TLS 1.0, 0x0304 1.3).
  int OnlyVersion = 0;
  // Listens on ::1 instead of 127.0.0.1.
  bool Ipv6 = false;
};

struct TlsSessionRecord {
  bool HandshakeOk = false;
  std::string ServerName;  // the SNI the client sent
  std::string Failure;     // why the handshake failed on this side
};

class TlsTestServer {
 public:
  using THandler = std::function<void(TlsConnection&)>;
  TlsTestServer(TlsServerOptions Options, THandler Handler);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t Port() const { return Port_; }
  std::string PortText() const { return std::to_string(Port_); }
  std::vector<TlsSessionRecord> Sessions() const;

 private:
  void Run();

  TlsServerOptions Options_;
  THandler Handler_;
  int ListenFd_ = -1;
  int StopPipe_[2] = {-1, -1};
  std::uint16_t Port_ = 0;
  mutable std::mutex Mutex_;
  std::vector<TlsSessionRecord> Sessions_;
  std::thread Thread_;
};

}  // namespace support
