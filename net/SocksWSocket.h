#pragma once
// The socket component's SOCKS layer: with a SOCKS server set, Connect opens the TCP
// connection to that server and negotiates SOCKS 4, 4A or 5 (RFC 1928, with the user
// name / password method of RFC 1929) before the owner sees OnSessionConnected. The
// negotiation is driven by the socket's own notifications and never waits.
//
// The SOCKS settings apply to one connection: every close clears SocksServer and
// SocksPort and sets SocksLevel back to "5", so they are set again before each Connect.
// SocksUsercode, SocksPassword and SocksAuthentication are kept.

#include <cstdint>
#include <functional>
#include <string>

#include "net/CustomWSocket.h"

enum TSocksAuthentication : std::uint8_t {
  socksNoAuthentication = 0,      // offer method 0
  socksAuthenticateUsercode = 1,  // offer method 2 (user name and password)
};

enum TSocksAuthState : std::uint8_t {
  socksAuthBegin = 0,
  socksAuthSucceeded = 1,
  socksAuthFailed = 2,
  socksAuthNotNeeded = 3,
};

// SOCKS failure numbers, reported through OnSocksError and then as the Error of
// OnSessionConnected and OnSessionClosed (20017: of OnSessionClosed only).
constexpr std::int32_t SocksErrorProtocol = 20001;    // a reply out of turn or too long
constexpr std::int32_t SocksErrorVersion = 20002;     // a reply of another SOCKS version
constexpr std::int32_t SocksErrorAuthMethod = 20003;  // no method offered is acceptable
// 20004 to 20011: the level 5 reply codes 1 to 8, SocksErrorAuthMethod + the code.
constexpr std::int32_t SocksErrorRefused = 20008;      // connection refused (also level 4)
constexpr std::int32_t SocksErrorAddressType = 20011;  // address type not supported
constexpr std::int32_t SocksErrorUnassigned = 20012;   // a reply code no standard assigns
constexpr std::int32_t SocksErrorInternal = 20013;     // a reply in no phase of the negotiation
constexpr std::int32_t SocksErrorAuthFailed = 20015;   // user name and password refused
constexpr std::int32_t SocksErrorRejected = 20016;     // level 4: request rejected or failed
constexpr std::int32_t SocksErrorUnresolved = 20017;   // level 4: the destination not resolved
constexpr bool IsSocksError(std::int32_t Error) {
  return Error >= SocksErrorProtocol && Error <= SocksErrorUnresolved;
}

// Error is a SOCKS error number or the socket error of a failed read; Msg never holds the
// password.
using TSocksErrorEvent =
    std::function<void(TCustomWSocket* Sender, std::int32_t Error, const std::string& Msg)>;
using TSocksAuthStateEvent = std::function<void(TCustomWSocket* Sender, TSocksAuthState AuthState)>;

class TCustomSocksWSocket : public TCustomWSocket {
 public:
  TCustomSocksWSocket() = default;

  // With a SOCKS server set: connects to it (SocksServer:SocksPort) instead of Addr:Port
  // and negotiates; OnSocksConnected reports the TCP connection to the server, and
  // OnSessionConnected comes once the server has granted the connection or refused it.
  // Settings that cannot fit into a request are refused here, before anything is sent.
  void Connect() override;

  // Bytes held behind a SOCKS 5 reply while there are any, else the base count.
  std::int32_t RcvdCount() override;
  // Not while the negotiation runs or bytes behind its reply are still to be read.
  bool ReceivesInPlace(std::int32_t BufferSize) override;

  // --- Properties (the setters report through ReportError unless the state is wsClosed) ----
  const std::string& SocksServer() const { return SocksServer_; }
  // Surrounding blanks are trimmed; empty means a direct connection.
  virtual void SetSocksServer(const std::string& Value);
  const std::string& SocksPort() const { return SocksPort_; }
  // Trimmed; resolved with Proto when connecting.
  virtual void SetSocksPort(const std::string& Value);
  const std::string& SocksLevel() const { return SocksLevel_; }
  // "4", "4A" (or "4a", stored upper-cased) or "5".
  void SetSocksLevel(const std::string& Value);
  // SOCKS 4 USERID and SOCKS 5 user name.
  const std::string& SocksUsercode() const { return SocksUsercode_; }
  void SetSocksUsercode(const std::string& Value) { SocksUsercode_ = Value; }
  // SOCKS 5 password: a secret, never put into a message.
  const std::string& SocksPassword() const { return SocksPassword_; }
  void SetSocksPassword(const std::string& Value) { SocksPassword_ = Value; }
  TSocksAuthentication SocksAuthentication() const { return SocksAuthentication_; }
  void SetSocksAuthentication(TSocksAuthentication Value) { SocksAuthentication_ = Value; }

  // A SOCKS negotiation is under way: connecting to the SOCKS server, or awaiting its replies.
  // Still true while OnSessionClosed reports a close that ended one.
  bool SocksNegotiating() const { return SocksPhase_ != socksPhaseNone; }

  // --- Events (raised only when set) ------------------------------------------------------
  // The TCP connection to the SOCKS server completed (0) or failed (the socket error).
  TSessionConnected OnSocksConnected;
  // The negotiation failed; OnSessionConnected and OnSessionClosed follow with the number
  // (for 20017 only OnSessionClosed).
  TSocksErrorEvent OnSocksError;
  // Steps of SOCKS 5 authentication.
  TSocksAuthStateEvent OnSocksAuthState;

  // Where the negotiation stands.
  static constexpr std::uint8_t socksPhaseNone = 0;
  static constexpr std::uint8_t socksPhaseConnect = 1;  // connecting; level 5: awaiting method
  static constexpr std::uint8_t socksPhaseAuth = 2;     // awaiting the authentication reply
  static constexpr std::uint8_t socksPhaseRequest = 3;  // awaiting the connect reply

 protected:
  void ApplyDefaults() override;
  bool FireDataAvailable(std::uint16_t Error) override;
  bool FireSessionConnected(std::uint16_t Error) override;
  bool FireSessionClosed(std::uint16_t Error) override;
  std::int32_t RawReceive(void* Buffer, std::int32_t BufferSize, std::int32_t Flags) override;
  std::int64_t HeldInputBytes() override {
    return SocksLeftoverCount_ + TCustomWSocket::HeldInputBytes();
  }

  virtual bool FireSocksConnected(std::uint16_t Error);
  virtual bool FireSocksError(std::int32_t Error, const std::string& Msg);
  bool FireSocksAuthState(TSocksAuthState AuthState);

  // The RFC 1929 user name / password request.
  void SendSocksAuth();
  // The connect request of the level in use, to Addr and the destination port.
  void SendSocksRequest();
  // Ends the negotiation: OnSocksError, OnSessionConnected(Error), then a close with Error.
  void SocksFail(std::int32_t Error, const std::string& Msg);

  std::uint8_t SocksPhase() const { return SocksPhase_; }

 private:
  static constexpr int kRequestSize = 128;
  // Replies are read into SocksReply_ up to this many bytes.
  static constexpr int kReplyLimit = 127;

  bool Level4() const { return !SocksLevel_.empty() && SocksLevel_[0] == '4'; }
  // Why the settings cannot fit into the requests of this connection; empty when they do.
  std::string SocksRequestTooLong() const;
  std::string SocksCredentialsTooLong() const;
  // Reads behind the gathered bytes, up to Limit in all; false when the read failed.
  bool GatherReply(std::int32_t Limit);
  void ReceiveMethodSelection();
  void ReceiveAuthReply();
  bool ReceiveLevel4Reply();
  bool ReceiveLevel5Reply();
  // Hands the owner what is already there once the session is connected.
  bool DeliverAfterGrant(platform::SOCKET Socket);

  std::string SocksServer_;
  std::string SocksPort_;
  std::string SocksLevel_ = "5";
  std::string SocksUsercode_;
  std::string SocksPassword_;
  TSocksAuthentication SocksAuthentication_ = socksNoAuthentication;
  bool SocksServerAssigned_ = false;
  std::uint8_t SocksPhase_ = socksPhaseNone;
  std::uint8_t SocksAuthMethod_ = 0;
  std::uint8_t SocksReply_[kRequestSize] = {};
  std::int32_t SocksReplyCount_ = 0;
  std::int32_t SocksLeftoverCount_ = 0;
  std::int32_t SocksLeftoverPos_ = 0;
};
