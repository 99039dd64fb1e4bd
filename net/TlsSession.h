#pragma once
// One TLS client session over memory buffers: the socket layer feeds it the bytes that
// arrived and sends the bytes it produced; the session itself never touches a socket, so
// nothing in it can block. Only net/ includes this header (it hides OpenSSL).

#include <cstdint>
#include <memory>
#include <string>

// What a finished handshake agreed on.
struct TTlsInfo {
  std::string Protocol;  // "TLSv1.3"
  std::string Cipher;    // "TLS_AES_256_GCM_SHA384"
  std::string Subject;   // "CN = localhost"
  std::string Issuer;
  std::string NotAfter;  // "2030-01-01 00:00:00 UTC"
  std::string Sha256;    // of the certificate, "AB:01:...:EF"
  bool Verified = false;
  // Accepted by the pinned fingerprint (Verified then says whether it verified as well).
  bool Pinned = false;
};

namespace net {

// How a session checks its server.
struct TTlsSettings {
  // The name sent as SNI and checked against the certificate; an IPv4/IPv6 literal
  // (without brackets; a zone is ignored) is checked as an address and sent without SNI.
  std::string ServerName;
  // PEM file of extra trust anchors, beside the system's store; empty for none.
  std::string CaFile;
  // No verification at all: the handshake succeeds with any certificate.
  bool Insecure = false;
  // The SHA-256 fingerprint of one server certificate (64 hex digits, colons and case
  // ignored) that is accepted even where its chain or its name does not verify. Any other
  // certificate is verified as usual. Empty for none.
  std::string PinnedSha256;
};

class TTlsSession {
 public:
  enum class TStep : std::uint8_t { Done, WantRead, Failed };
  // How the session after the handshake stands: open, ended by the peer's close_notify, or
  // failed (a record that is no valid one, a fatal alert).
  enum class TEnding : std::uint8_t { Open, Closed, Failed };

  // Null with Error set when the settings cannot be used (an unreadable CA file).
  static std::unique_ptr<TTlsSession> Create(const TTlsSettings& Settings, std::string& Error);
  ~TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  // Advances the handshake with what was fed so far; Failed leaves the reason in
  // FailureText. Output to send may be waiting after any step.
  TStep Handshake();
  bool HandshakeDone() const { return Done_; }

  // Ciphertext that arrived from the peer.
  void Feed(const char* Data, std::int32_t Len);
  // The peer's stream has ended (without close_notify, or Read would have said so): between
  // records that is the peer's close and changes nothing; inside a record it fails the
  // session (a record cut short).
  void FeedEnd();
  // Ciphertext waiting to be sent: its start and length (0 when none), then Consume.
  const char* PendingOutput(std::int32_t& Len);
  void ConsumeOutput(std::int32_t Len);
  bool HasOutput();

  // Plaintext in: always taken whole (the output grows).
  void Write(const char* Data, std::int32_t Len);
  // Plaintext out: the count; 0 when the peer ended the session (close_notify); -1 when
  // more ciphertext is needed; -2 on a failure (FailureText says which). Once ended, every
  // later read says so again.
  std::int32_t Read(char* Buffer, std::int32_t Size);
  // Decrypted bytes can be read without feeding more. Records it decrypts to find out may
  // end the session (see Ending).
  bool HasPlaintext();
  // Bytes fed and not yet read: decrypted ones, and ciphertext still undecrypted (which
  // counts more than the plaintext it holds).
  std::int64_t BufferedBytes();

  TEnding Ending() const { return Ending_; }
  const std::string& FailureText() const { return Failure_; }
  // Whether the failure was the certificate's (not the protocol's).
  bool CertificateFailure() const { return CertFailure_; }
  TTlsInfo Info() const;
  // The server's own certificate as it arrived, also when it was refused (Protocol, Cipher
  // and Verified are not set); empty when none arrived.
  TTlsInfo PeerCertificate() const;

  // OpenSSL's objects, opaque outside TlsSession.cpp (sessions come from Create).
  struct TState;
  explicit TTlsSession(std::unique_ptr<TState> State);

 private:
  // FailureText: "What: reason", or the library's reason alone when What is null.
  void NoteFailure(int Result, const char* What);
  // Records how a read that returned Result ended, for an end of the session.
  void NoteReadEnd(int Result);

  std::unique_ptr<TState> State_;
  std::string Failure_;
  bool CertFailure_ = false;
  bool Done_ = false;
  TEnding Ending_ = TEnding::Open;
};

}  // namespace net
