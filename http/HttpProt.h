#pragma once
// THttpCli: an HTTP/1.0 client component performing one request at a time (GET, HEAD,
// PUT, POST), directly or through an HTTP proxy, driven by the notifications of its own
// socket and of its hidden notification window. Every step is reported through events.
//
// Everything runs on the thread that created the component. Handlers run nested inside
// the component's own calls (the blocking operations pump the thread's queue), may call
// back into it (Abort, a second start, which fails as busy) and may destroy it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/HttpCliState.h"
#include "http/HttpError.h"
#include "http/HttpSettings.h"
#include "http/HttpTimeouts.h"
#include "http/HttpTiming.h"
#include "http/RatePace.h"
#include "net/SocksWSocket.h"
#include "net/WSocket.h"
#include "platform/StillOurs.h"
#include "platform/Stream.h"
#include "platform/StringList.h"
#include "platform/Timer.h"
#include "platform/WinTypes.h"

class THttpCli;

enum THttpRequest : std::uint8_t { rqNone = 0, rqGet = 1, rqPost = 2, rqHead = 3, rqPut = 4 };

namespace http {

// The kind of request sent to a relocation's target: a POST becomes a GET (its body is not
// sent again), every other kind stays.
constexpr THttpRequest KindAfterRelocation(THttpRequest Kind) {
  return Kind == rqPost ? rqGet : Kind;
}

}  // namespace http

enum THttpClientState : std::uint8_t {
  hsIdle = 0,
  hsStarting = 1,
  hsConnected = 2,
  hsResolving = 3,
  hsConnecting = 4,
  hsAwaitingHeader = 5,
  hsReceivingBody = 6,
  hsAborting = 7,
};

// S is the request line about to be added; the handler may change or empty it.
using TOnCommand = std::function<void(THttpCli* Sender, std::string& S)>;
// Buffer holds Len bytes of the body (received or sent), valid during the call only.
using TDocDataEvent = std::function<void(THttpCli* Sender, const void* Buffer, std::int32_t Len)>;
// Data is the Set-Cookie value; Accept is true on entry.
using TCookieRcvdEvent =
    std::function<void(THttpCli* Sender, const std::string& Data, bool& Accept)>;
// Error is 0, one of THttpFailure below, or the socket error number that ended the request
// (10054 for a connection reset during the response, for instance).
using THttpRequestDone =
    std::function<void(THttpCli* Sender, THttpRequest RqType, std::uint16_t Error)>;

// A connection attempt to one of several addresses of a name: Error 0 before the attempt,
// otherwise the error that ended it (the next address follows).
using TConnectAddressEvent = std::function<void(THttpCli* Sender, const std::string& Address,
                                                const std::string& Port, std::uint16_t Error)>;

class THttpCli {
 public:
  using TNotifyEvent = std::function<void(THttpCli* Sender)>;

  // Private messages of the notification window.
  static constexpr platform::UINT HttpMsgRequestDone = platform::WM_USER + 1;  // 1025
  static constexpr platform::UINT HttpMsgSetIdle = platform::WM_USER + 2;      // 1026
  static constexpr platform::UINT HttpMsgRestart = platform::WM_USER + 3;      // 1027

  // Size of the receive buffer and of an upload chunk.
  static constexpr std::int32_t kReceiveBufferSize = 8193;
  // The largest block of the body that OnDocData reports.
  static constexpr std::int32_t kBodyBlockSize = kReceiveBufferSize - 1;
  // Relocations one request follows at most; a longer chain ends it with a failure.
  static constexpr int kMaxRelocations = http::kMaxRelocations;
  static constexpr std::int32_t kUploadChunkSize = 8193;
  // A response header of more lines or bytes than these ends the request ("Header too
  // large"), so an endless header cannot grow the process. Its bytes run from the status
  // line to the empty line that ends it, line ends included.
  static constexpr std::int32_t kMaxHeaderLines = 1000;
  static constexpr std::int64_t kMaxHeaderBytes = 256 * 1024;

  THttpCli();
  // Releases the socket and the notification window. A request in progress ends
  // silently: no event is raised, and a blocking operation waiting for it returns.
  virtual ~THttpCli();
  THttpCli(const THttpCli&) = delete;
  THttpCli& operator=(const THttpCli&) = delete;

  // --- Blocking operations ----------------------------------------------------------------
  // Each starts a request and runs the thread's message queue until the component is idle
  // again; OnRequestDone has been raised by then. They throw EHttpException when the
  // request cannot start (busy: 1; PUT without UploadStream: 2) or ends with a status of
  // 400 or more (ReasonPhrase, StatusCode). A request that fails on the way to an answer
  // ends with StatusCode 404 and a ReasonPhrase of the component's own saying why
  // (unreachable host, refused connection, abort, a response or upload that cannot be
  // read, a line of more than 8190 characters). While nothing is queued they wait with
  // platform::WaitForWork, in the window's loop when the window has set the thread's hook.
  void Get();
  void Head();
  void Put();
  // Ends the request in progress at once (404, "Connection aborted on request", error 3);
  // when idle, only closes a connection still open, without any event.
  void Abort();

  // Timeouts in seconds, 0 for none (the default). ConnectTimeout bounds the host lookup and
  // the connecting (a SOCKS negotiation included) of each connection of the request;
  // IdleTimeout the time without a byte received or sent once connected; MaxTime the whole
  // request. One that runs out ends the request like the component's other failures:
  // StatusCode 404, a ReasonPhrase naming the timeout, error 10060 (timed out).
  std::uint32_t ConnectTimeout() const { return Settings_.ConnectTimeout; }
  void SetConnectTimeout(std::uint32_t V) { Settings_.ConnectTimeout = V; }
  std::uint32_t IdleTimeout() const { return Settings_.IdleTimeout; }
  void SetIdleTimeout(std::uint32_t V) { Settings_.IdleTimeout = V; }
  std::uint32_t MaxTime() const { return Settings_.MaxTime; }
  void SetMaxTime(std::uint32_t V) { Settings_.MaxTime = V; }
  // The same timeouts in milliseconds (0, the default: the seconds above count). One that is
  // set wins over its seconds setting; the reason then names the limit with its fraction
  // ("after 0.5 s").
  std::uint32_t ConnectTimeoutMs() const { return Settings_.ConnectTimeoutMs; }
  void SetConnectTimeoutMs(std::uint32_t V) { Settings_.ConnectTimeoutMs = V; }
  std::uint32_t IdleTimeoutMs() const { return Settings_.IdleTimeoutMs; }
  void SetIdleTimeoutMs(std::uint32_t V) { Settings_.IdleTimeoutMs = V; }
  std::uint32_t MaxTimeMs() const { return Settings_.MaxTimeMs; }
  void SetMaxTimeMs(std::uint32_t V) { Settings_.MaxTimeMs = V; }

  // --- Published properties ---------------------------------------------------------------
  const std::string& URL() const { return Settings_.URL; }
  void SetURL(const std::string& V) { Settings_.URL = V; }
  const std::string& LocalAddr() const { return Settings_.LocalAddr; }
  void SetLocalAddr(const std::string& V) { Settings_.LocalAddr = V; }
  const std::string& Proxy() const { return Settings_.Proxy; }
  void SetProxy(const std::string& V) { Settings_.Proxy = V; }
  const std::string& ProxyPort() const { return Settings_.ProxyPort; }
  void SetProxyPort(const std::string& V) { Settings_.ProxyPort = V; }
  // The "From:" header.
  const std::string& Sender() const { return Settings_.Sender; }
  void SetSender(const std::string& V) { Settings_.Sender = V; }
  const std::string& Agent() const { return Settings_.Agent; }
  void SetAgent(const std::string& V) { Settings_.Agent = V; }
  const std::string& Accept() const { return Settings_.Accept; }
  void SetAccept(const std::string& V) { Settings_.Accept = V; }
  // The "Referer:" header.
  const std::string& Reference() const { return Settings_.Reference; }
  void SetReference(const std::string& V) { Settings_.Reference = V; }
  const std::string& Username() const { return Settings_.Username; }
  void SetUsername(const std::string& V) { Settings_.Username = V; }
  const std::string& Password() const { return Settings_.Password; }
  void SetPassword(const std::string& V) { Settings_.Password = V; }
  const std::string& ProxyUsername() const { return Settings_.ProxyUsername; }
  void SetProxyUsername(const std::string& V) { Settings_.ProxyUsername = V; }
  const std::string& ProxyPassword() const { return Settings_.ProxyPassword; }
  void SetProxyPassword(const std::string& V) { Settings_.ProxyPassword = V; }
  bool NoCache() const { return Settings_.NoCache; }
  void SetNoCache(bool V) { Settings_.NoCache = V; }
  // Days since 30 December 1899, the fraction the time of day (UTC); 0: not set.
  double ModifiedSince() const { return Settings_.ModifiedSince; }
  void SetModifiedSince(double V) { Settings_.ModifiedSince = V; }
  const std::string& Cookie() const { return Settings_.Cookie; }
  void SetCookie(const std::string& V) { Settings_.Cookie = V; }
  const std::string& ContentTypePost() const { return Settings_.ContentTypePost; }
  void SetContentTypePost(const std::string& V) { Settings_.ContentTypePost = V; }
  const std::string& ContentRangeBegin() const { return Settings_.ContentRangeBegin; }
  void SetContentRangeBegin(const std::string& V) { Settings_.ContentRangeBegin = V; }
  const std::string& ContentRangeEnd() const { return Settings_.ContentRangeEnd; }
  void SetContentRangeEnd(const std::string& V) { Settings_.ContentRangeEnd = V; }
  const std::string& AcceptRanges() const { return AcceptRanges_; }
  // Header lines of the caller's ("Name: value"), sent with every request (none by default).
  // One replaces the composed line of its name (Host included), "Name:" removes it; a
  // relocation to another host or port leaves out Host, Authorization and Cookie lines. The
  // caller keeps CR, LF and NUL out of them.
  const std::vector<std::string>& ExtraHeaders() const { return Settings_.ExtraHeaders; }
  void SetExtraHeaders(const std::vector<std::string>& V) { Settings_.ExtraHeaders = V; }
  // Stored, and written to the socket's. The blocking wait runs the thread's queue itself
  // either way (a quit request is taken out and recorded on the socket), waiting through the
  // thread's wait hook when one is set.
  bool MultiThreaded() const { return Settings_.MultiThreaded; }
  void SetMultiThreaded(bool V);

  // SOCKS settings, kept here and handed to the socket before every connection of a
  // request (a close returns the socket's own to their defaults).
  const std::string& SocksServer() const { return Settings_.SocksServer; }
  void SetSocksServer(const std::string& V);
  const std::string& SocksLevel() const { return Settings_.SocksLevel; }
  // "4", "4A" (or "4a") or "5"; any other value is refused as the socket refuses it
  // (OnSocketError) and the level is kept.
  void SetSocksLevel(const std::string& V);
  const std::string& SocksPort() const { return Settings_.SocksPort; }
  void SetSocksPort(const std::string& V);
  const std::string& SocksUsercode() const { return Settings_.SocksUsercode; }
  void SetSocksUsercode(const std::string& V);
  const std::string& SocksPassword() const { return Settings_.SocksPassword; }
  void SetSocksPassword(const std::string& V);
  TSocksAuthentication SocksAuthentication() const { return Settings_.SocksAuthentication; }
  void SetSocksAuthentication(TSocksAuthentication V);
  // Through a SOCKS server at level 4A or 5: the name to connect to is not looked up here but
  // handed to the SOCKS server, which looks it up (SOCKS 4A's name, SOCKS 5's address type 3).
  // Off by default: the name is looked up here and its address handed over. At level 4 the
  // socket still looks the name up itself.
  bool SocksRemoteNames() const { return Settings_.SocksRemoteNames; }
  void SetSocksRemoteNames(bool V) { Settings_.SocksRemoteNames = V; }

  // TLS for https:// URLs: a PEM file of trust anchors added to the system's store, and a
  // switch that turns verification off. Failures of the handshake, and of the session after
  // it (TlsErrorReceive), end the request with an error number of the socket's TLS range
  // (IsTlsError) and TlsErrorText in ReasonPhrase.
  const std::string& TlsCaFile() const { return Settings_.TlsCaFile; }
  void SetTlsCaFile(const std::string& V) { Settings_.TlsCaFile = V; }
  bool TlsInsecure() const { return Settings_.TlsInsecure; }
  void SetTlsInsecure(bool V) { Settings_.TlsInsecure = V; }
  // The one server certificate (by its SHA-256 fingerprint) accepted even where it does not
  // verify; any other is verified as usual. Empty for none.
  const std::string& TlsPinnedSha256() const { return Settings_.TlsPinnedSha256; }
  void SetTlsPinnedSha256(const std::string& V) { Settings_.TlsPinnedSha256 = V; }
  // The server's certificate of the last handshake, also of one refused (valid from
  // OnRequestDone on); empty when none arrived.
  const TTlsInfo& TlsPeerCertificate() const;
  // What the last handshake agreed on (valid from OnTlsDone on).
  const TTlsInfo& TlsInfo() const { return TlsInfo_; }

  // --- Run-time state ---------------------------------------------------------------------
  THttpClientState State() const { return State_; }
  std::int32_t StatusCode() const { return Response_.StatusCode; }
  const std::string& ReasonPhrase() const { return ReasonPhrase_; }
  const std::string& ContentType() const { return Response_.ContentType; }
  // -1 when the response states none.
  std::int64_t ContentLength() const { return Response_.ContentLength; }
  const std::string& Location() const { return Request_.Location; }
  const std::string& DocumentName() const { return Request_.DocumentName; }
  // The current target's host and port as connected to (the server's, or the proxy's), and
  // the server's own; after a relocation, those of its target. Location may leave the port
  // out.
  const std::string& ConnectHost() const { return Request_.Target.ConnectHost; }
  const std::string& ConnectPort() const { return Request_.Target.ConnectPort; }
  const std::string& ServerHost() const { return Request_.Target.ServerHost; }
  const std::string& ServerPort() const { return Request_.Target.ServerPort; }
  const platform::TStringList& ResponseHeaders() const { return Response_.Headers; }
  std::int64_t BytesReceived() const { return Request_.BytesReceived; }
  std::int64_t BytesSent() const { return Request_.BytesSent; }
  // Not owned; receives the body. Unset: the body is only reported through OnDocData.
  platform::TStream* ResponseStream() const { return Settings_.ResponseStream; }
  void SetResponseStream(platform::TStream* V) { Settings_.ResponseStream = V; }
  // Not owned; the body of PUT and POST, sent from its position at the request's start
  // to its end.
  platform::TStream* UploadStream() const { return Settings_.UploadStream; }
  void SetUploadStream(platform::TStream* V) { Settings_.UploadStream = V; }
  // Upload chunks read and handed to the socket per OnDataSent (1 to kMaxUploadBurst; 1
  // unless set). Above 1 the chunks of one turn leave in one system call and are read from
  // the UploadStream in one read (the bytes a turn read and an Abort left unsent are
  // dropped); each chunk is still counted and reported through OnSendData on its own, and
  // OnSendEnd still comes on the turn after the last chunk went out.
  std::int32_t UploadBurst() const { return Settings_.UploadBurst; }
  void SetUploadBurst(std::int32_t V) { Settings_.UploadBurst = std::clamp(V, 1, kMaxUploadBurst); }
  static constexpr std::int32_t kMaxUploadBurst = 64;
  // Where the request header goes relative to the body (false, the default: the header in
  // a Send of its own, then OnSendBegin and the first turn of the body at once, each chunk
  // in a Send of its own). True: a body that fits in one turn leaves in the header's system
  // call, and a longer one waits until the header has gone out alone (its OnDataSent, then
  // BodyDelay), so that the server reads the header on its own.
  bool HeaderAlone() const { return Settings_.HeaderAlone; }
  void SetHeaderAlone(bool V) { Settings_.HeaderAlone = V; }
  // Milliseconds a body waits after its header has gone out alone (HeaderAlone only; 0, the
  // default: it follows at once; at most kMaxBodyDelay). The pause lets a server, or the
  // server behind a relay, read the header on its own; an answer that comes meanwhile (an
  // early refusal) ends the request before any body goes.
  std::uint32_t BodyDelay() const { return Settings_.BodyDelay; }
  void SetBodyDelay(std::uint32_t V) { Settings_.BodyDelay = std::min(V, kMaxBodyDelay); }
  static constexpr std::uint32_t kMaxBodyDelay = 1000;
  // Bytes the socket takes from the system per receive while a body comes in (0, the
  // default: one receive per read). The body is still read and delivered in blocks of at
  // most 8192 bytes; only the system calls behind them change.
  std::int32_t ReceiveAhead() const { return Settings_.ReceiveAhead; }
  void SetReceiveAhead(std::int32_t V) {
    Settings_.ReceiveAhead = std::clamp(V, 0, kMaxReceiveAhead);
  }
  static constexpr std::int32_t kMaxReceiveAhead = 1024 * 1024;
  // How the response stream takes the body (false, the default: each block is written to
  // it just before its own OnDocData). True: with ReceiveAhead, each run of body bytes one
  // receive took from the system (up to ReceiveAhead bytes) goes to the stream in one write,
  // straight from where the socket holds it, and then its blocks of at most 8192 bytes go to
  // OnDocData one after the other. A handler that ends the request inside a run's OnDocData
  // then finds the rest of that run already in the stream. Not while a RateLimit paces the
  // body: its reads stay blocks, so that it comes in steps of one block.
  bool StreamRuns() const { return Settings_.StreamRuns; }
  void SetStreamRuns(bool V) { Settings_.StreamRuns = V; }
  // The socket hands several queued blocks to the system in one call (its GatherSends; false,
  // the default: one block per call, each with its own OnSendData of the socket).
  bool GatherSends() const { return Settings_.GatherSends; }
  void SetGatherSends(bool V) { Settings_.GatherSends = V; }
  // The chunks of an upload turn are queued where the client holds them instead of being
  // copied into the socket's queue (the socket's SendInPlace): what the system has not taken
  // when the turn ends is copied then. The same bytes in the same order; but a turn's bytes queued
  // behind a short send may leave in one call with it, so the socket's calls and their
  // OnSendData counts can differ (false, the default: every chunk copied into the queue).
  bool SendInPlace() const { return Settings_.SendInPlace; }
  void SetSendInPlace(bool V) { Settings_.SendInPlace = V; }
  // Each connection sends without Nagle's delay (the socket's wsoTcpNoDelay; false, the
  // default: the socket's options are left as they are). With HeaderAlone, a body's last
  // small segment is then not held back until the server acknowledges the header.
  bool TcpNoDelay() const { return Settings_.TcpNoDelay; }
  void SetTcpNoDelay(bool V) { Settings_.TcpNoDelay = V; }
  // The most bytes per second a body is taken from the connection (download) and handed to
  // it (upload), each way on its own (0, the default: no limit, and nothing changes). The
  // average over the body holds the rate, with a burst of at most 0.1 s of it after a slow
  // spell; reads and chunks keep their sizes. Ahead of the schedule the client stops reading
  // (the socket stops watching the connection; a close that comes meanwhile ends the body
  // after the bytes before it) or stops feeding the upload, and a timer goes on once the
  // schedule has caught up. The idle timeout does not count these pauses: the client waits,
  // not the server; its clock starts again when they end.
  std::uint64_t RateLimit() const { return Settings_.RateLimit; }
  void SetRateLimit(std::uint64_t V) { Settings_.RateLimit = V; }
  // The body waits for the rate limit's schedule now, and the pauses it made in the request in
  // progress (or the last one).
  bool RatePaused() const;
  std::uint32_t RatePauses() const { return Request_.RatePauses; }
  // Kind of the request in progress, or of the last one.
  THttpRequest RequestKind() const { return RequestKind_; }
  // Where the time of the request in progress, or of the last one, went.
  const THttpTiming& Timing() const { return Timing_.Record(); }
  // The connection's state: wsConnected while one is open (also one a finished request left
  // open, until Abort or the server closes it), wsClosed once it is gone.
  TSocketState ConnectionState() const { return ConnSocket_->State(); }
  // A quit message that the blocking wait took out of the queue: recorded here, not acted on,
  // so that a caller running its own loop can end once the request returns.
  bool QuitReceived() const { return ConnSocket_->QuitReceived(); }

  // --- Events (raised only when set) ------------------------------------------------------
  TNotifyEvent OnTrace;  // stored; never raised
  TNotifyEvent OnSessionConnected;
  TNotifyEvent OnHeaderData;
  TOnCommand OnCommand;
  TNotifyEvent OnHeaderBegin;
  TNotifyEvent OnHeaderEnd;
  TNotifyEvent OnRequestHeaderBegin;
  TNotifyEvent OnRequestHeaderEnd;
  TNotifyEvent OnDocBegin;
  TDocDataEvent OnDocData;
  TNotifyEvent OnDocEnd;
  TNotifyEvent OnSendBegin;
  TDocDataEvent OnSendData;
  TNotifyEvent OnSendEnd;
  TNotifyEvent OnStateChange;
  THttpRequestDone OnRequestDone;
  TNotifyEvent OnLocationChange;
  TCookieRcvdEvent OnCookie;
  TSessionConnected OnSocksConnected;     // Sender is the socket
  TSocksAuthStateEvent OnSocksAuthState;  // stored; never raised
  TSocksErrorEvent OnSocksError;          // Sender is the socket
  TNotifyEvent OnSocketError;
  // A TLS handshake succeeded (before the request goes out); TlsInfo says what it agreed.
  TNotifyEvent OnTlsDone;
  // Raised only when the name to connect to gave more than one address: before each attempt,
  // and after an attempt that was refused, timed out or found no route while another address
  // is left (without SOCKS; through SOCKS the SOCKS server is what is connected to).
  TConnectAddressEvent OnConnectAddress;

 protected:
  using TLineHandler = void (THttpCli::*)();

  virtual void AppendRequestLine(const std::string& Line);
  virtual void StartConnection();
  virtual void CloseConnection();
  virtual void ResetResponse();
  virtual void FollowRelocation(TCustomWSocket* Sender, std::uint16_t Error);
  // Each raises its event (when set) and returns whether the request is still this one, in
  // the same state, on a component still alive: false when a handler ended, replaced or moved
  // it on (or destroyed the component), and the caller must stop.
  virtual bool FireCookie(const std::string& Data, bool& Accept);
  virtual bool FireSessionConnected();
  virtual bool FireRequestHeaderBegin();
  virtual bool FireRequestHeaderEnd();
  virtual bool FireHeaderBegin();
  virtual bool FireHeaderEnd();
  virtual bool FireDocBegin();
  virtual bool FireDocData(const void* Buffer, std::int32_t Len);
  virtual bool FireDocEnd();
  virtual bool FireSendBegin();
  virtual bool FireSendData(const void* Buffer, std::int32_t Len);
  virtual bool FireSendEnd();
  virtual platform::HWND AllocateNotifyWindow(TWndMethod Handler);
  virtual void ReleaseNotifyWindow(platform::HWND Handle);

  // Read false once the component is destroyed; see platform/StillOurs.h.
  platform::TLifeToken LifeToken() const { return Life_.Token(); }

 private:
  // False after an event once a handler destroyed the component, or ended or replaced the
  // request, or moved it to another state: the caller must stop.
  using TStillOurs = platform::TStillOurs<std::uint32_t, THttpClientState>;
  TStillOurs StillOurs() const { return TStillOurs(LifeToken(), RequestSerial_, State_); }
  // The same for the request only: its state may move on.
  using TSameRequest = platform::TStillOurs<std::uint32_t>;
  TSameRequest SameRequest() const { return TSameRequest(LifeToken(), RequestSerial_); }
  // SetState, then StillOurs in the new state: false when a handler of the change ended or
  // replaced the request.
  bool EnterState(THttpClientState NewState);
  // Raises Event (when set) with this component and Args; StillOurs afterwards.
  template <class TEvent, class... TArgs>
  bool Raise(const TEvent& Event, TArgs&&... Args) {
    if (!Event) return true;
    const TStillOurs Ours = StillOurs();
    Event(this, std::forward<TArgs>(Args)...);
    return Ours();
  }

  // Start and end of a request, the notification window (HttpCli.cpp,
  // HttpRequestStart.cpp, HttpBlocking.cpp).
  void RunRequest(THttpRequest Kind);
  bool PumpOnce(const platform::TStillOurs<>& Alive);
  void StartRequest(THttpRequest Kind);
  http::THttpProxy ProxySetting() const { return {Settings_.Proxy, Settings_.ProxyPort}; }
  void SetState(THttpClientState NewState);
  void NotifyWndProc(TMessage& Msg);
  void PostNotify(platform::UINT Msg, platform::WPARAM WParam = 0, platform::LPARAM LParam = 0);
  void InstallSocketHandlers();
  // What the socket's OnSessionClosed runs.
  void SessionClosed(TCustomWSocket* Sender, std::uint16_t Error);
  // Closes the connection; when the socket reports no close (it was closed already), runs
  // the session-closed handling itself, so the request always ends.
  void CloseAndEnd();
  // Closes a connection no request needs any more, without any event.
  void CloseQuietly();
  void ApplySocksSettings();
  // GatherSends and TcpNoDelay to the socket, before each connection.
  void ApplySendSettings();

  // Socket events (HttpConnection.cpp).
  void HandleDnsLookupDone(TCustomWSocket* Sender, std::uint16_t Error);
  void HandleSessionConnected(TCustomWSocket* Sender, std::uint16_t Error);
  void HandleSessionClosed(TCustomWSocket* Sender, std::uint16_t Error);
  void HandleSocksConnected(TCustomWSocket* Sender, std::uint16_t Error);
  void HandleSocksError(TCustomWSocket* Sender, std::int32_t Error, const std::string& Msg);
  void HandleSocketError(TCustomWSocket* Sender);
  void ConnectResolved();
  // SocksRemoteNames (HttpSocksNames.cpp): true when the connection goes on with the name
  // itself, without a lookup here.
  bool ConnectByName();
  // After a failed attempt: moves on to the next address of the name and connects to it.
  // False when there is none to try, or Error is not one that another address may avoid.
  bool TryNextAddress(std::uint16_t Error);
  // OnConnectAddress for the current address; false when a handler ended the request.
  bool AnnounceAddress(std::uint16_t Error);
  void FailConnect(std::int32_t Error, const std::string& Detail);
  // The ReasonPhrase of a connection that ended with Error before it was established.
  std::string ConnectErrorText(std::int32_t Error) const;
  // "Connection refused (Error #10061)".
  static std::string NumberedErrorText(std::int32_t Error);
  void FailRequest(const std::string& Reason, std::uint16_t Error);
  // The request fails: StatusCode 404, Reason as ReasonPhrase, and Error (a THttpFailure,
  // a socket error, 0 for none) for OnRequestDone. The caller ends the request.
  void Fail(std::int32_t Error, const std::string& Reason);

  // Request and upload (HttpRequestCompose.cpp).
  void SendRequest(const std::string& Method);
  // Each line through AppendRequestLine; false once a handler ended the request.
  bool AppendRequestLines(const std::vector<std::string>& Lines);
  // The composed header to the socket.
  void SendRequestBuffer();
  void HandleDataSent(TCustomWSocket* Sender, std::uint16_t Error);
  // The body goes on (or, after a header that went alone, waits BodyDelay first).
  bool UploadMayGoOn() const;
  void ContinueUpload();
  void BodyDelayOver();
  // Up to UploadBurst chunks, handed to the socket together.
  void SendUploadTurn();
  void SendNextChunk();
  // The next up to Want bytes of the body, from one read of the stream that serves the whole
  // turn. Count 0: the stream has ended.
  const char* ReadUploadBytes(std::int64_t Want, std::int64_t& Count);
  bool SendsBody() const { return RequestKind_ == rqPut || RequestKind_ == rqPost; }

  // Response (HttpResponseParse.cpp, HttpResponseBody.cpp).
  void HandleDataAvailable(TCustomWSocket* Sender, std::uint16_t Error);
  // One block of received bytes through reception; a failure ends the request.
  void ReceiveBlock();
  void ProcessHeaderLine();
  // False once a handler (OnCookie) ended the request.
  bool ProcessHeaderField(const std::string& Name, const std::string& Value);
  void EndOfHeader();
  void CorrectDocumentName();
  // The line handler of the body: CurrentLine_ as one block of it.
  void DeliverBodyData();
  void DeliverReceiveBuffer();
  // The body's bytes where the socket holds them, without a copy of the client's.
  void ReceiveBodyInPlace();
  // Received bytes of the body, cut to what the response's framing says belongs to it.
  void DeliverBodyBytes(std::string_view Block);
  // The body's own bytes to the stream and OnDocData; false once a handler ended the
  // request or the body.
  bool DeliverPayload(std::string_view Bytes);
  // One block: the stream, then OnDocData.
  void DeliverBodyBlock(std::string_view Block);
  // A run (StreamRuns): the stream takes it whole, then OnDocData each block of it.
  void DeliverBodyRun(std::string_view Run);
  // The blocks of the current run that OnDocData has not had yet; false once a handler
  // ended the request or the body.
  bool DeliverRunBlocks();
  void WriteResponseStream(std::string_view Bytes);
  // The body is complete as its framing says: the connection closes, the request ends.
  void CompleteResponse();
  // The connection ended while the response was still expected: the failure it means, if
  // any (a reset, or a response cut short), becomes the request's outcome.
  void TakeUnexpectedClose(std::uint16_t Error);
  void FailReception(const std::string& Reason, std::int32_t Error);
  // Ends the running request at once with StatusCode 404, Reason and Error (Abort's way).
  void EndRequest(const std::string& Reason, std::uint16_t Error);

  // Timeouts (HttpTimeouts.cpp): every state change passes here; a timer checks the limits.
  void TimeoutsStateChanged(THttpClientState NewState);
  void CheckTimeouts();
  bool Receiving() const { return State_ == hsAwaitingHeader || State_ == hsReceivingBody; }
  // The timing record (HttpTimingSteps.cpp): every state change passes here too.
  void TimingStateChanged(THttpClientState NewState);

  // HTTPS (HttpTls.cpp): the CONNECT tunnel through an HTTP proxy and the end of the
  // handshake.
  bool Tunnelling() const { return Request_.Target.Tls && !Settings_.Proxy.empty(); }
  void ApplyTlsSettings();
  void StartTunnel();
  void ReceiveTunnelAnswer();
  void EndTunnelAnswer(std::size_t HeaderEnd);
  void HandleTlsHandshakeDone(TCustomWSocket* Sender, std::uint16_t Error);
  // The target of the request line: origin form inside a tunnel, else the target's path.
  std::string WireTarget() const;

  // The rate limit (HttpRateLimit.cpp): true when the body waits for the schedule (a pause
  // of the reading, or of the upload, has begun or is running).
  bool HoldReceiveForRate();
  void ReceivePaceOver();
  bool HoldUploadForRate();
  // The turn's chunks so far put the upload ahead of the schedule: the turn ends early.
  bool UploadAheadOfRate();
  void SendPaceOver();

  // Relocation (HttpRelocation.cpp).
  void TakeLocation(const std::string& V);

  // Settings: what the published properties store.
  THttpSettings Settings_;
  std::string AcceptRanges_;
  // Host and port of the request's first target, for the extra lines meant for it only.
  std::string ExtraHeadersHost_;

  // Run-time state, by how long it lives (http/HttpCliState.h).
  THttpClientState State_ = hsIdle;
  THttpRequest RequestKind_ = rqNone;
  std::string ReasonPhrase_;
  TTlsInfo TlsInfo_;
  http::THttpRequestRun Request_;
  http::THttpResponseState Response_;
  http::THttpConnectionState Connection_;

  // The component's own machinery.
  platform::TLifeFlag Life_;
  std::unique_ptr<TWSocket> ConnSocket_;
  platform::HWND NotifyWindow_ = 0;
  http::THttpTimeoutMarks Timeouts_;
  // The checks of the timeouts while a request runs, and the end of BodyDelay.
  platform::TTimer TimeoutTimer_{[this] { CheckTimeouts(); }};
  platform::TTimer BodyDelayTimer_{[this] {
    BodyDelayTimer_.Stop();
    BodyDelayOver();
  }};
  http::THttpTimingRecorder Timing_;
  // The rate limit's schedules, and the timers that end its pauses.
  http::TRatePace ReceivePace_;
  http::TRatePace SendPace_;
  platform::TTimer ReceivePaceTimer_{[this] { ReceivePaceOver(); }};
  platform::TTimer SendPaceTimer_{[this] { SendPaceOver(); }};
  // Each request and each connection gets a new number; posted messages and socket events
  // that carry an older one belong to something already over and are dropped.
  std::uint32_t RequestSerial_ = 0;
  std::uint32_t ConnectionSerial_ = 0;
  // The request whose OnRequestDone was raised last.
  std::uint32_t DoneSerial_ = 0;
  // What takes the lines of the response: the header's or the body's handling.
  TLineHandler LineHandler_ = nullptr;
  // The socket's OnSessionClosed runs FollowRelocation instead of HandleSessionClosed
  // (while a relocation closes the connection).
  bool FollowOnClose_ = false;
  std::uint32_t SessionClosedRuns_ = 0;
  bool QuietClose_ = false;
  // Scratch space: received bytes not yet taken apart (Connection_.ReceiveLength of them),
  // the line taken out last and its line end ("\r\n", "\n" or empty), the request header
  // being composed, and one turn's read of an upload.
  std::array<char, kReceiveBufferSize> ReceiveBuffer_{};
  std::string CurrentLine_;
  std::string CurrentLineEnd_;
  std::string RequestBuffer_;
  std::vector<char> UploadTurn_;
};
