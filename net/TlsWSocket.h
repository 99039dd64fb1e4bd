#pragma once
// The socket component's TLS layer: with TlsEnabled set, a connection (direct, or granted
// by a SOCKS server) first runs a TLS handshake, and the owner hears OnSessionConnected only
// once the server's certificate has been verified; from then on Send and ReceiveBytes carry
// plaintext and the wire carries TLS records. StartTlsHandshake does the same on a
// connection that is already open (inside a proxy's CONNECT tunnel).
//
// The handshake is driven by the socket's own notifications and never waits. Without TLS
// no session exists and every call goes straight to the layers below.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/SocksWSocket.h"
#include "net/TlsSession.h"

// TLS failure numbers, beside the SOCKS ones; TlsErrorText() says what happened.
constexpr std::int32_t TlsErrorSetup = 20101;        // settings unusable (CA file unreadable)
constexpr std::int32_t TlsErrorHandshake = 20102;    // protocol failure (version, alert)
constexpr std::int32_t TlsErrorCertificate = 20103;  // certificate refused (chain, name, date)
constexpr std::int32_t TlsErrorClosed = 20104;       // connection ended during the handshake
constexpr std::int32_t TlsErrorReceive = 20105;  // session failed after it (broken record, alert)
constexpr bool IsTlsError(std::int32_t Error) {
  return Error > 20100 && Error <= 20199;
}

// Error: 0 when the handshake succeeded, else a TLS failure number.
using TTlsHandshakeDone = std::function<void(TCustomWSocket* Sender, std::uint16_t Error)>;

// "OpenSSL 3.0.x 1 Jan 2024": the TLS library this program runs with.
std::string TlsLibraryVersion();

class TCustomTlsWSocket : public TCustomSocksWSocket {
 public:
  TCustomTlsWSocket() = default;

  void Connect() override;
  // Starts a handshake on the open connection; its end comes as OnTlsHandshakeDone (a
  // failure then closes the connection with the failure's number).
  void StartTlsHandshake();

  std::int32_t RcvdCount() override;
  // Never with TLS: the bytes read are the session's plaintext, copied out of it.
  bool ReceivesInPlace(std::int32_t BufferSize) override;

  // --- Properties (kept across connections) -----------------------------------------------
  bool TlsEnabled() const { return TlsEnabled_; }
  void SetTlsEnabled(bool Value) { TlsEnabled_ = Value; }
  // The name sent as SNI and checked against the certificate; empty: Addr.
  void SetTlsServerName(const std::string& Value) { TlsServerName_ = Value; }
  // A PEM file of trust anchors added to the system's store.
  const std::string& TlsCaFile() const { return TlsCaFile_; }
  void SetTlsCaFile(const std::string& Value) { TlsCaFile_ = Value; }
  // Accept any certificate (nothing is verified).
  bool TlsInsecure() const { return TlsInsecure_; }
  void SetTlsInsecure(bool Value) { TlsInsecure_ = Value; }
  // The SHA-256 fingerprint of the one certificate accepted even where it does not verify
  // (see net::TTlsSettings::PinnedSha256); empty for none.
  const std::string& TlsPinnedSha256() const { return TlsPinnedSha256_; }
  void SetTlsPinnedSha256(const std::string& Value) { TlsPinnedSha256_ = Value; }

  // The connection carries TLS records (the handshake is done).
  bool TlsActive() const { return Session_ && Session_->HandshakeDone(); }
  // What the last handshake agreed on; empty before one succeeded.
  const TTlsInfo& TlsInfo() const { return TlsInfo_; }
  // The server's certificate of the last handshake, also when it was refused (subject, issuer,
  // expiry, fingerprint); empty when none arrived.
  const TTlsInfo& TlsPeerCertificate() const { return TlsPeerCertificate_; }
  // Why the last handshake or record failed; empty when none did. A failure after the
  // handshake makes a read return -1 with LastError TlsErrorReceive, and ends the connection
  // as a reset would (OnSessionClosed with that number); the peer's close_notify ends it as
  // the peer's close does (reads return 0, OnSessionClosed(0)).
  const std::string& TlsErrorText() const { return TlsErrorText_; }

  TTlsHandshakeDone OnTlsHandshakeDone;

 protected:
  void ApplyDefaults() override;
  void HandleWindowMessage(TMessage& Msg) override;
  bool FireDataAvailable(std::uint16_t Error) override;
  bool FireSessionConnected(std::uint16_t Error) override;
  bool FireSessionClosed(std::uint16_t Error) override;
  bool HasBufferedInput() override;
  std::int64_t HeldInputBytes() override;
  std::int32_t RawReceive(void* Buffer, std::int32_t BufferSize, std::int32_t Flags) override;
  std::int32_t RawSendBlocks(const platform::WSABUF* Buffers, std::int32_t Count) override;

 private:
  enum class TFlush : std::uint8_t { Done, WouldBlock, Failed };
  // The session's ciphertext onto the wire; Failed leaves the library's error set.
  TFlush FlushOutput();
  // Reads what the socket has into the session; the count fed, 0 at the end of the
  // stream, -1 with the library's error set (10035 when nothing is there).
  std::int32_t FeedFromSocket();
  void BeginHandshake(bool OwnerWaits);
  void ContinueHandshake();
  void HandshakeSucceeded();
  void HandshakeFailed(std::int32_t Error, const std::string& Text);
  // A read notification to self while decrypted bytes wait that the socket won't announce.
  void AnnounceBufferedPlaintext();
  // The session's HasPlaintext, and the end of the session it may have come upon.
  bool SessionHasPlaintext();
  // Once the session has ended (close_notify, or a failure), the close notification to self
  // that the system would not give while the peer keeps the connection open.
  void AnnounceSessionEnd();

  bool TlsEnabled_ = false;
  std::string TlsServerName_;
  std::string TlsCaFile_;
  bool TlsInsecure_ = false;
  std::string TlsPinnedSha256_;

  std::unique_ptr<net::TTlsSession> Session_;
  // The owner waits for OnSessionConnected until the handshake ends.
  bool OwnerWaits_ = false;
  // A TLS connection is on its way and its handshake has not begun: the owner's bytes wait.
  bool AwaitingTls_ = false;
  // The end of this session has been announced.
  bool EndAnnounced_ = false;
  TTlsInfo TlsInfo_;
  TTlsInfo TlsPeerCertificate_;
  std::string TlsErrorText_;
  std::string Staging_;
  std::string Incoming_;
};
