#pragma once
// The asynchronous socket component: one TCP client socket driven by the notifications
// that the socket library posts to the component's hidden window. Connecting, host
// lookup, sending and receiving never wait for the network; their outcomes arrive as
// events, raised on the thread that created the component.
//
// Handlers may call back into the component and may destroy it; the component never
// touches itself after raising an event that destroyed it. Programs use TWSocket from
// net/WSocket.h, which adds the SOCKS layer.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "net/ReadAhead.h"
#include "net/ReceiveMark.h"
#include "net/SendBlockPool.h"
#include "net/WSockBuf.h"
#include "net/WSocketResolve.h"
#include "platform/MessageQueue.h"
#include "platform/SocketLibrary.h"
#include "platform/StillOurs.h"
#include "platform/Timer.h"
#include "platform/WinTypes.h"

enum TSocketState : std::uint8_t {
  wsInvalidState = 0,
  wsOpened = 1,
  wsBound = 2,
  wsConnecting = 3,
  wsConnected = 4,
  wsAccepting = 5,
  wsListening = 6,
  wsClosed = 7,
};

enum TSocketLingerOnOff : std::uint8_t { wsLingerOff = 0, wsLingerOn = 1, wsLingerNoSet = 2 };

enum TWSocketOption : std::uint8_t { wsoNoReceiveLoop = 0, wsoTcpNoDelay = 1 };

enum TSocketSendFlags : std::uint8_t { wsSendNormal = 0, wsSendUrgent = 1 };

// A set of TWSocketOption: bit n stands for the option of ordinal n.
class TWSocketOptions {
 public:
  constexpr TWSocketOptions() = default;
  constexpr TWSocketOptions(std::initializer_list<TWSocketOption> Options) {
    for (TWSocketOption o : Options) Bits_ |= Bit(o);
  }
  constexpr bool Contains(TWSocketOption o) const { return (Bits_ & Bit(o)) != 0; }
  constexpr TWSocketOptions With(TWSocketOption o) const { return FromBits(Bits_ | Bit(o)); }
  constexpr TWSocketOptions Without(TWSocketOption o) const {
    return FromBits(static_cast<std::uint8_t>(Bits_ & ~Bit(o)));
  }
  constexpr std::uint8_t Bits() const { return Bits_; }
  constexpr bool operator==(const TWSocketOptions&) const = default;

 private:
  static constexpr std::uint8_t Bit(TWSocketOption o) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(o));
  }
  static constexpr TWSocketOptions FromBits(std::uint8_t b) {
    TWSocketOptions s;
    s.Bits_ = b;
    return s;
  }
  std::uint8_t Bits_ = 0;
};

namespace net {

// The component's private messages, each posted to its own hidden window.
constexpr platform::UINT SocketMsgSelect = platform::WM_USER + 1;         // 1025: network event
constexpr platform::UINT SocketMsgHostByName = platform::WM_USER + 2;     // 1026: lookup done
constexpr platform::UINT SocketMsgTestException = platform::WM_USER + 6;  // 1030: test hook

class TSendBatch;

}  // namespace net

// A window message as a handler receives it; Result is what the window returns.
struct TMessage {
  platform::UINT Msg = 0;
  platform::WPARAM WParam = 0;
  platform::LPARAM LParam = 0;
  platform::LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// A hidden window of the calling thread whose messages go to Method.
platform::HWND AllocateMethodWindow(TWndMethod Method);
// Destroys a window made by AllocateMethodWindow; its queued messages are dropped.
void ReleaseMethodWindow(platform::HWND Window);

class TCustomWSocket;

// Events. Sender is the component that raises the event; Error is a socket error
// number of the library (10004 and up), 0 for success.
using TSessionConnected = std::function<void(TCustomWSocket* Sender, std::uint16_t Error)>;
using TSessionClosed = std::function<void(TCustomWSocket* Sender, std::uint16_t Error)>;
using TSessionAvailable = std::function<void(TCustomWSocket* Sender, std::uint16_t Error)>;
using TChangeState =
    std::function<void(TCustomWSocket* Sender, TSocketState OldState, TSocketState NewState)>;
using TDnsLookupDone = std::function<void(TCustomWSocket* Sender, std::uint16_t Error)>;
using TBgExceptionEvent =
    std::function<void(TCustomWSocket* Sender, const std::exception& E, bool& CanClose)>;
using TDataAvailable = std::function<void(TCustomWSocket* Sender, std::uint16_t Error)>;
using TDataSent = std::function<void(TCustomWSocket* Sender, std::uint16_t Error)>;
using TSendData = std::function<void(TCustomWSocket* Sender, std::int32_t BytesSent)>;

class TCustomWSocket {
 public:
  // Kept inside the class: the HTTP layer has a TNotifyEvent of its own.
  using TNotifyEvent = std::function<void(TCustomWSocket* Sender)>;

  // Creates the component closed, with its hidden window on the calling thread.
  // Throws ESocketException "Cannot create a hidden window for TWSocket" without one.
  // (A derived class that extends ApplyDefaults applies its own part in its constructor.)
  TCustomWSocket();
  // Cancels a pending lookup and closes the socket, silently: neither OnSessionClosed nor
  // OnDnsLookupDone is raised. The last component releases the socket library.
  virtual ~TCustomWSocket();
  TCustomWSocket(const TCustomWSocket&) = delete;
  TCustomWSocket& operator=(const TCustomWSocket&) = delete;

  // --- Connection -----------------------------------------------------------------------
  // Starts a TCP connection to Addr:Port (Addr: a dotted address, an IPv6 literal or a
  // name); the outcome arrives as OnSessionConnected(Error).
  virtual void Connect();
  // Shuts the sending side down and closes; OnSessionClosed is raised before it returns.
  virtual void Close();
  // Cancels a lookup, drops the send queue and closes at once (graceful in the background).
  virtual void Abort();
  // The library's shutdown(How) when there is a socket; the result is ignored.
  virtual void Shutdown(int How);

  // --- Sending and receiving --------------------------------------------------------------
  // Queues Len bytes and sends what the library takes now; the rest goes out on later
  // write notifications. Returns Len (0 for Len <= 0), or -1 when not connected.
  // OnDataSent follows from the message loop once the queue is empty, never from inside.
  virtual std::int32_t Send(const void* Data, std::int32_t Len);
  virtual std::int32_t SendText(const std::string& Str);
  // Send without the copy, for bytes that stay put: inside a send batch the queue points at
  // Data, which the caller keeps in place and unchanged until the outermost batch ends or it
  // calls KeepLentBytes; what the library has not taken by then is copied into the queue.
  // The same sends as Send, in one gathering call with GatherSends. Outside a batch, Send.
  std::int32_t SendInPlace(const void* Data, std::int32_t Len);
  // Copies the bytes of SendInPlace that are still queued into the socket's own blocks, so
  // that their caller may use its memory again.
  void KeepLentBytes();
  // Sends inside a TSendBatch only queue; the batch hands them to the library together.
  friend class net::TSendBatch;
  // Reads up to BufferSize bytes: the count, 0 when the peer has closed, -1 on failure
  // (LastError then holds the library's error).
  virtual std::int32_t ReceiveBytes(void* Buffer, std::int32_t BufferSize);
  // Whether a read of BufferSize bytes would come through the read-ahead (it holds bytes,
  // or reads ahead for reads of that size) with no layer above it holding bytes of its own:
  // ReceiveInPlace can then serve it.
  virtual bool ReceivesInPlace(std::int32_t BufferSize);
  // ReceiveBytes without the copy: Run tells where up to BufferSize bytes lie in the
  // read-ahead, and keeps them there while it lives. The same receive as ReceiveBytes for
  // the counts, the system call and the loop; only when ReceivesInPlace is true.
  std::int32_t ReceiveInPlace(TReceivedRun& Run, std::int32_t BufferSize);
  // Reads what is pending (up to 255 bytes when the pending count is 0) as text.
  virtual std::string ReceiveText();

  // --- Host lookup ------------------------------------------------------------------------
  // Looks Host up without blocking; the end is reported by OnDnsLookupDone(Error), which
  // for an empty host, a dotted address or an IPv6 literal is raised before DnsLookup
  // returns.
  virtual void DnsLookup(const std::string& Host);
  // Ends a pending lookup with OnDnsLookupDone(10004); nothing when none is pending.
  virtual void CancelDnsLookup();

  // --- Message pumps ----------------------------------------------------------------------
  // Dispatches one message of the thread's queue; false when the queue was empty. A quit
  // message is taken out and only recorded (QuitReceived).
  bool PumpMessage();
  // PumpMessage until the queue is empty.
  void PumpMessages();
  // What a close that must wait for the library runs between its tries: PumpMessages. (An
  // application whose own loop must run while a blocking operation waits sets the thread's
  // wait hook, platform/MessagePump.h.)
  virtual void PumpWhileWaiting();

  // --- Properties -------------------------------------------------------------------------
  const std::string& Addr() const { return Addr_; }
  void SetAddr(const std::string& Value);
  const std::string& Port() const { return Port_; }
  virtual void SetPort(const std::string& Value);
  const std::string& Proto() const { return Proto_; }
  virtual void SetProto(const std::string& Value);
  const std::string& LocalAddr() const { return LocalAddr_; }
  void SetLocalAddr(const std::string& Value);
  const std::string& LocalPort() const { return LocalPort_; }
  void SetLocalPort(const std::string& Value);
  // The connected peer; "error" while not connected or when the library cannot tell.
  virtual std::string PeerAddr();
  virtual std::string PeerPort();

  // Result of the last lookup: the first address, and all of them for a name (both
  // families, in the resolver's order; IPv6 addresses without brackets).
  const std::string& DnsResult() const { return DnsResult_; }
  const std::vector<std::string>& DnsResultList() const { return DnsResultList_; }

  TSocketState State() const { return State_; }
  std::int32_t LastError() const { return LastError_; }
  void SetLastError(std::int32_t Value) { LastError_ = Value; }
  // Stored for the owner; the component pumps the same way either way.
  bool MultiThreaded() const { return MultiThreaded_; }
  void SetMultiThreaded(bool Value) { MultiThreaded_ = Value; }
  TWSocketOptions ComponentOptions() const { return ComponentOptions_; }
  void SetComponentOptions(TWSocketOptions Value) { ComponentOptions_ = Value; }
  TSocketLingerOnOff LingerOnOff() const { return LingerOnOff_; }
  void SetLingerOnOff(TSocketLingerOnOff Value) { LingerOnOff_ = Value; }
  std::int32_t LingerTimeout() const { return LingerTimeout_; }
  void SetLingerTimeout(std::int32_t Value) { LingerTimeout_ = Value; }

  // Bytes one read notification reads at most before the rest waits for a later one, so
  // other messages (Abort, a timer, a signal) get their turn while a peer floods. With a
  // larger read-ahead a turn is one receive's worth, so the bytes one system call took are
  // not announced again piece by piece.
  static constexpr std::int64_t kReceiveTurnBytes = 64 * 1024;
  // Total of the counts returned by ReceiveBytes since the last close.
  std::int64_t ReadCount() const { return ReadCount_; }
  // How the connection takes its bytes from the system, in one call:
  // - AheadBytes: bytes taken per receive when reads are smaller (0, the default: each read
  //   is its own receive). Reads, their sizes and OnDataAvailable stay as they are; bytes
  //   held when it is turned off are still read first.
  // - DueBytes: bytes the owner will still read from this connection before it wants no more
  //   (held bytes included); -1, the default, when it cannot tell. With a read-ahead size, a
  //   known count lets the system gather up to that size before it reports the connection
  //   readable; without one it is not kept.
  void SetReceivePace(std::int32_t AheadBytes, std::int64_t DueBytes = -1);
  std::int32_t ReceiveAhead() const { return Ahead_.Size(); }
  // What is still due from the system as the socket counts it (-1: unknown), and the level
  // of the mark there now (1: every byte is reported).
  std::int64_t ReceiveDue() const { return Mark_.Due(); }
  std::int32_t ReceiveMark() const { return Mark_.Level(); }
  // Stops taking bytes from the connection until ResumeReceiving: the system no longer
  // reports them, and neither OnDataAvailable nor OnSessionClosed is raised (a close that
  // comes meanwhile is reported after the bytes before it). Bytes held already stay held, in
  // their order. For an owner that paces its reading; the end of the connection ends it.
  void PauseReceiving();
  void ResumeReceiving();
  bool ReceivingPaused() const { return ReceivePaused_; }
  // Bytes waiting to be read; -1 when the library cannot tell (after reporting it).
  virtual std::int32_t RcvdCount();
  // Several queued blocks go to the library in one gathering call (up to 128), and one
  // OnSendData reports the call's total. Off, the default: each call offers what the first
  // block holds, with an OnSendData of its own. Fewer system calls for a large upload.
  bool GatherSends() const { return GatherSends_; }
  void SetGatherSends(bool Value) { GatherSends_ = Value; }
  TSocketSendFlags SendFlags();
  void SetSendFlags(TSocketSendFlags Value);

  // Kept for completeness; nothing reads them.
  std::int32_t FlushTimeout() const { return FlushTimeout_; }
  void SetFlushTimeout(std::int32_t Value) { FlushTimeout_ = Value; }
  bool MultiCast() const { return MultiCast_; }
  void SetMultiCast(bool Value) { MultiCast_ = Value; }
  const std::string& MultiCastAddrStr() const { return MultiCastAddrStr_; }
  void SetMultiCastAddrStr(const std::string& Value) { MultiCastAddrStr_ = Value; }
  std::int32_t MultiCastIpTTL() const { return MultiCastIpTTL_; }
  void SetMultiCastIpTTL(std::int32_t Value) { MultiCastIpTTL_ = Value; }
  bool ReuseAddr() const { return ReuseAddr_; }
  void SetReuseAddr(bool Value) { ReuseAddr_ = Value; }

  // PumpMessage took a quit message out of the queue.
  bool QuitReceived() const { return QuitReceived_; }
  // For a pump of the component's user that takes a quit message out of the queue.
  void NoteQuitReceived() { QuitReceived_ = true; }

  // Components alive in the process.
  static std::int32_t LiveSocketCount() { return LiveSocketCount_; }

  // --- Events (raised only when set) ------------------------------------------------------
  TSessionConnected OnSessionConnected;
  TSessionClosed OnSessionClosed;
  TSessionAvailable OnSessionAvailable;
  TChangeState OnChangeState;
  TDnsLookupDone OnDnsLookupDone;
  // A reported error: LastError holds the number where there is one.
  TNotifyEvent OnError;
  // An exception that left the handling of a notification; clear CanClose to keep the
  // connection open (otherwise it is aborted).
  TBgExceptionEvent OnBgException;
  TDataAvailable OnDataAvailable;
  TDataSent OnDataSent;
  TSendData OnSendData;

 protected:
  // --- Notification window ----------------------------------------------------------------
  virtual void HandleWindowMessage(TMessage& Msg);
  virtual void AllocateSocketWindow();
  virtual void ReleaseSocketWindow();
  void HandleSelectEvent(TMessage& Msg);
  void HandleLookupDone(TMessage& Msg);

  // --- Closing and errors -----------------------------------------------------------------
  // Resets the connection settings; run at creation and at the end of every close.
  virtual void ApplyDefaults();
  // The common end of every close; Error goes to OnSessionClosed (once per connection).
  virtual void DoClose(bool Shut, std::uint16_t Error);
  // Sets the state and raises OnChangeState; false when a handler closed, reconnected or
  // destroyed the component (as for every Fire below).
  bool ChangeState(TSocketState NewState);
  // OnError when set, otherwise throws ESocketException with Text.
  virtual void ReportError(const std::string& Text);
  // ReportError with a printf-style text.
  void ReportErrorFmt(const char* Format, ...) __attribute__((format(printf, 2, 3)));
  // Reports the library's current error for the operation Name; for 10054 and 10057 the
  // socket is closed at once.
  void ReportSocketError(const std::string& Name);
  virtual void HandleBgException(const std::exception& E);
  void ApplyLinger();
  virtual void BindLocal();
  void DiscardSendQueue();

  // --- Data path --------------------------------------------------------------------------
  // Sends several buffers in one gathering call; OnSendData gets the call's total.
  virtual std::int32_t RawSendBlocks(const platform::WSABUF* Buffers, std::int32_t Count);
  virtual std::int32_t RawReceive(void* Buffer, std::int32_t BufferSize, std::int32_t Flags);
  // Received bytes a layer holds beyond what the system still has (read ahead, decrypted
  // records): the receive loop goes on for them as for bytes still in the system.
  virtual bool HasBufferedInput() { return Ahead_.Holds(); }
  // How many such bytes, counted as received from the system already.
  virtual std::int64_t HeldInputBytes() { return Ahead_.Held(); }
  void TryToSend();
  void QueueData(const void* Data, std::int32_t Count);
  void AddSendBlock();
  void RetireFirstSendBlock();
  // Takes Count bytes off the front of the queue, retiring the blocks it empties but the last.
  void ConsumeFront(std::int32_t Count);
  // Send's last steps: TryToSend, then the write notification when all went out at once.
  void PushQueue();
  // Batches nest; only the outermost end sends, or (dropped) leaves the sending to the
  // message loop.
  void BeginSendBatch() { ++SendBatchDepth_; }
  // Closes one level; true when that ended the outermost batch of a connected socket with
  // bytes queued inside it.
  bool LeaveSendBatch();
  void EndSendBatch();
  void DropSendBatch();
  // Posts the write notification that makes the message loop send and raise OnDataSent.
  void PostWriteNotification();
  // Posts a read notification for bytes a layer holds, which the system does not announce;
  // at most one is on its way at a time.
  void PostReadNotification();
  bool ReadNotificationPosted() const { return ReadNotificationPosted_; }
  // Runs OnDataAvailable while data is pending, for one turn; false when the turn ended
  // with data still pending.
  bool ReceiveLoop(std::uint16_t Error, TWSocketOptions Options);
  // The loop's turn; ReadLast tells whether its last round read anything.
  bool ReceiveTurn(std::uint16_t Error, TWSocketOptions Options, bool& ReadLast);
  // Bytes read ahead wake no notification of the system's: one is posted for them.
  void AnnounceReadAhead() {
    if (Ahead_.Holds()) PostReadNotification();
  }
  // What every read of the owner's ends with: the counts, LastError and the announcing of
  // held bytes.
  std::int32_t NoteRead(std::int32_t Count, std::int32_t BufferSize);
  // A receive of the system's (Flags 0) asked for Asked bytes and got Got.
  void NoteReceive(std::int32_t Asked, std::int32_t Got);
  void ApplyReceiveMark(std::int32_t Level);
  // The raised mark's timer: a quiet spell puts it back to 1.
  void CheckReceiveMark();
  // The connection's held bytes, their announcement and its mark are gone with it.
  void ForgetReceived();
  // A close notification that came while paused, kept for ResumeReceiving.
  void HoldClose(platform::LPARAM LParam);

  // --- Event triggers ---------------------------------------------------------------------
  // Returns whether OnDataAvailable has a handler.
  virtual bool FireDataAvailable(std::uint16_t Error);
  // Each of these raises its event (when set) and returns whether the component still lives
  // and holds the socket it held before: false when a handler closed, reconnected or
  // destroyed it, and the caller must stop.
  virtual bool FireSessionAvailable(std::uint16_t Error);
  virtual bool FireSessionConnected(std::uint16_t Error);
  virtual bool FireSessionClosed(std::uint16_t Error);
  virtual bool FireDataSent(std::uint16_t Error);
  virtual bool FireChangeState(TSocketState OldState, TSocketState NewState);
  virtual bool FireDnsLookupDone(std::uint16_t Error);
  virtual bool FireError();
  bool FireSendData(std::int32_t Count);
  // Raises Event (when set) with this component and Args, as the triggers above do.
  template <class TEvent, class... TArgs>
  bool Raise(const TEvent& Event, TArgs&&... Args) {
    const platform::TStillOurs same(LifeToken(), SocketHandle_);
    if (Event) Event(this, std::forward<TArgs>(Args)...);
    return same();
  }

  // --- Life across callbacks --------------------------------------------------------------
  // Read false once the component is destroyed; see platform/StillOurs.h.
  platform::TLifeToken LifeToken() const { return Life_.Token(); }

  // A reference, so that a TStillOurs can watch it.
  const platform::SOCKET& SocketHandle() const { return SocketHandle_; }
  platform::HWND SocketWindow() const { return SocketWindow_; }

  // --- The peer, for a layer that connects through a relay (SOCKS) -----------------------
  // The peer's address, or its port, held for the next Connect no longer holds (its setting
  // changed): that Connect resolves it again.
  void ForgetPeerAddress() { AddrResolved_ = false; }
  void ForgetPeerPort() { PortResolved_ = false; }
  // Makes Host and PortText the peer the next Connect goes to, in place of Addr and Port:
  // the port first, then the address, each resolved only when the one held no longer holds.
  // Throws ESocketException as the resolvers do.
  void HoldPeer(const std::string& Host, const std::string& PortText);
  // Resolves Port to its number now (throws as the resolver does), and that number: what a
  // relay is asked to connect to.
  void ResolvePortNumber();
  std::int32_t PortNumber() const { return PortNumber_; }

 private:
  // Room for the addresses of a name with many (an IPv6 entry takes 80 bytes).
  static constexpr int kLookupBufferSize = 2048;
  // Blocks handed to the library in one gathering send (128 blocks: about 182 KiB, room for
  // an upload turn of 16 chunks).
  static constexpr std::int32_t kMaxGatherBlocks = 128;

  // The peer: an IPv4 or IPv6 address and the port, network byte order inside.
  net::TSocketAddress RemoteSockAddr_ = net::AnyIPv4Address();
  std::int32_t PortNumber_ = 0;
  bool PortResolved_ = false;
  bool AddrResolved_ = false;
  std::int32_t ProtoNumber_ = 6;

  std::deque<TBuffer> SendQueue_;
  std::int32_t BlockSize_ = 1460;
  // Emptied blocks kept for the next bytes queued (an upload goes through hundreds of
  // thousands of blocks, and allocating and freeing each one shows in the client's own time),
  // and new ones cut next to each other, so that a gathering send passes few pieces: the
  // system copies an upload out of whole slabs faster than out of 1460-byte pieces.
  net::TSendBlockPool BlockPool_{BlockSize_, static_cast<std::size_t>(kMaxGatherBlocks)};
  bool QueueDrained_ = true;
  bool CloseReported_ = false;

  platform::TLifeFlag Life_;
  // From the start of the destructor: a close or a cancelled lookup reports nothing.
  bool Destroying_ = false;
  // The window procedure's link to this component, cut before the window goes.
  std::shared_ptr<TCustomWSocket*> WindowLink_;

  std::string DnsResult_;
  std::vector<std::string> DnsResultList_;
  std::int32_t SendFlagsValue_ = 0;
  std::int32_t LastError_ = 0;
  platform::HWND SocketWindow_ = 0;
  alignas(std::max_align_t) char LookupBuffer_[kLookupBufferSize] = {};
  platform::HANDLE LookupHandle_ = 0;
  bool EarlyReplyPending_ = false;
  TMessage EarlyReply_;
  platform::SOCKET SocketHandle_ = platform::INVALID_SOCKET;
  std::string Addr_;
  std::int32_t AddressFamily_ = AF_INET;
  bool AddrAssigned_ = false;
  bool ProtoAssigned_ = true;
  bool ProtoResolved_ = false;
  bool LocalPortResolved_ = false;
  std::string Proto_ = "tcp";
  std::string Port_;
  bool PortAssigned_ = false;
  std::string LocalPort_ = "0";
  std::int32_t LocalPortNumber_ = 0;
  std::string LocalAddr_ = "0.0.0.0";
  std::int32_t SocketType_ = 1;
  TSocketLingerOnOff LingerOnOff_ = wsLingerOn;
  std::int32_t LingerTimeout_ = 0;
  std::int64_t ReadCount_ = 0;
  std::int32_t FlushTimeout_ = 60;
  bool MultiThreaded_ = false;
  TWSocketOptions ComponentOptions_;
  TSocketState State_ = wsClosed;
  bool QuitReceived_ = false;
  std::int32_t SelectMask_ = 0;
  bool MultiCast_ = false;
  std::string MultiCastAddrStr_;
  std::int32_t MultiCastIpTTL_ = 1;
  bool ReuseAddr_ = false;
  bool GatherSends_ = false;
  // Set while TryToSend runs: a Send from an OnSendData handler only queues its bytes.
  bool Sending_ = false;
  // Open send batches, and whether a Send queued bytes inside them.
  std::int32_t SendBatchDepth_ = 0;
  bool BatchQueued_ = false;
  // The queue holds lent blocks (SendInPlace); KeepLentBytes calls that replaced them.
  bool HasLent_ = false;
  std::uint32_t QueueRebuilds_ = 0;
  // ReceiveBytes calls, so that the receive loop can tell a handler that read nothing.
  std::uint32_t ReceiveCalls_ = 0;
  // The last ReceiveBytes call filled its whole buffer: more may be waiting.
  bool LastReceiveFilled_ = false;
  net::TReadAhead Ahead_;
  net::TReceiveMark Mark_;
  // A quiet spell with the mark raised lets it down.
  platform::TTimer MarkTimer_{[this] { CheckReceiveMark(); }};
  bool ReadNotificationPosted_ = false;
  // PauseReceiving is in effect, and the close notification that came during it.
  bool ReceivePaused_ = false;
  bool CloseHeld_ = false;
  platform::LPARAM HeldClose_ = 0;
  // Receive loops running (they nest when a handler pumps messages): reads inside one
  // leave the announcing of held bytes to it.
  std::int32_t ReceiveLoopDepth_ = 0;
  // Receives from the system (not from bytes read ahead), so that a loop can tell whether it
  // made one.
  std::uint32_t SystemReceives_ = 0;

  static inline std::int32_t LiveSocketCount_ = 0;
};
