// Creation and destruction, the defaults, state changes, error reporting and the event
// triggers of the socket component.

#include <cstdarg>

#include "net/WSocket.h"
#include "net/WSocketText.h"

namespace ws = platform::winsock;

// Builds and tears down the component and gives it one way to report: state changes go through
// ChangeState, failures through ReportError and its variants, events through the Fire methods. An
// error fires OnError when it is set and is thrown otherwise, so callers must be ready for both. A
// handler may destroy the component, which is why code that goes on after an event first checks a
// token taken from LifeToken().
TCustomWSocket::TCustomWSocket() {
  AllocateSocketWindow();
  if (SocketWindow_ == 0) ReportError("Cannot create a hidden window for TWSocket");
  BlockSize_ = 1460;
  MultiCastIpTTL_ = 1;
  ApplyDefaults();
  // Counted last: a constructor that throws never reaches its destructor, so a failed one must
  // leave the count alone.
  ++LiveSocketCount_;
}

TCustomWSocket::~TCustomWSocket() {
  // Set before anything else, so that CancelDnsLookup drops the lookup without firing
  // OnDnsLookupDone.
  Destroying_ = true;
  // Reports that cannot reach a handler would throw; a destructor lets nothing out.
  try {
    CancelDnsLookup();
  } catch (...) {
  }
  try {
    if (State_ != wsClosed) Close();
  } catch (...) {
  }
  // With two sockets alive, the first to go leaves 1 and the library loaded; the last one unloads
  // it, after its Close.
  if (--LiveSocketCount_ <= 0) {
    try {
      platform::UnloadSocketLibrary();
    } catch (...) {
    }
    LiveSocketCount_ = 0;
  }
  DiscardSendQueue();
  ReleaseSocketWindow();
  Life_.End();
}

// Writes the fields directly: State_ changes without OnChangeState, and SocketHandle_ is
// overwritten, not closed, so no open handle may be left in it.
void TCustomWSocket::ApplyDefaults() {
  RemoteSockAddr_ = net::AnyIPv4Address();
  AddressFamily_ = AF_INET;
  PortAssigned_ = false;
  AddrAssigned_ = false;
  AddrResolved_ = false;
  PortResolved_ = false;
  ProtoResolved_ = false;
  LocalPortResolved_ = false;
  ProtoAssigned_ = true;
  ProtoNumber_ = 6;
  Proto_ = "tcp";
  SocketType_ = 1;
  LocalPort_ = "0";
  LocalAddr_ = "0.0.0.0";
  LingerOnOff_ = wsLingerOn;
  LingerTimeout_ = 0;
  SocketHandle_ = platform::INVALID_SOCKET;
  SelectMask_ = 0;
  State_ = wsClosed;
  QueueDrained_ = true;
  ReadCount_ = 0;
  ForgetReceived();
  CloseReported_ = false;
  FlushTimeout_ = 60;
}

bool TCustomWSocket::ChangeState(TSocketState NewState) {
  const TSocketState old = State_;
  // Stored before the event, so a handler that looks at State_ finds the new state.
  State_ = NewState;
  return FireChangeState(old, NewState);
}

void TCustomWSocket::ReportError(const std::string& Text) {
  if (OnError) {
    FireError();
    return;
  }
  throw ESocketException(Text);
}

void TCustomWSocket::ReportErrorFmt(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  std::string text = net::WSocketFormatV(Format, args);
  va_end(args);
  ReportError(text);
}

void TCustomWSocket::ReportSocketError(const std::string& Name) {
  // Read before the calls below, closesocket among them, can replace it.
  const int error = ws::WSAGetLastError();
  const std::string text =
      "Error " + std::to_string(error) + " in function " + Name + "\r\n" + WinsockErrorText(error);
  if (error == platform::WSAECONNRESET || error == platform::WSAENOTCONN) {
    const platform::TStillOurs alive(LifeToken());
    if (SocketHandle_ != platform::INVALID_SOCKET) ws::closesocket(SocketHandle_);
    SocketHandle_ = platform::INVALID_SOCKET;
    if (State_ != wsClosed) {
      FireSessionClosed(static_cast<std::uint16_t>(error));
      if (!alive()) return;
    }
    // Unless the handler has opened a new connection meanwhile.
    if (SocketHandle_ == platform::INVALID_SOCKET) {
      ChangeState(wsClosed);
      if (!alive()) return;
    }
  }
  // Stored after the events, whose handlers may make calls that overwrite LastError_, and before
  // OnError can ask for it.
  LastError_ = error;
  ReportError(text);
}

void TCustomWSocket::HandleBgException(const std::exception& E) {
  const platform::TStillOurs alive(LifeToken());
  bool canClose = true;
  if (OnBgException) {
    try {
      OnBgException(this, E, canClose);
    } catch (...) {
    }
    if (!alive()) return;
  }
  if (canClose) {
    try {
      Abort();
    } catch (...) {
    }
  }
}

// False tells ReceiveTurn that nobody is listening; it then reads and discards the bytes itself.
bool TCustomWSocket::FireDataAvailable(std::uint16_t Error) {
  if (!OnDataAvailable) return false;
  OnDataAvailable(this, Error);
  return true;
}

bool TCustomWSocket::FireSessionAvailable(std::uint16_t Error) {
  return Raise(OnSessionAvailable, Error);
}

bool TCustomWSocket::FireSessionConnected(std::uint16_t Error) {
  return Raise(OnSessionConnected, Error);
}

bool TCustomWSocket::FireSessionClosed(std::uint16_t Error) {
  return Raise(OnSessionClosed, Error);
}

bool TCustomWSocket::FireDataSent(std::uint16_t Error) {
  return Raise(OnDataSent, Error);
}

bool TCustomWSocket::FireChangeState(TSocketState OldState, TSocketState NewState) {
  return Raise(OnChangeState, OldState, NewState);
}

bool TCustomWSocket::FireDnsLookupDone(std::uint16_t Error) {
  return Raise(OnDnsLookupDone, Error);
}

bool TCustomWSocket::FireError() {
  return Raise(OnError);
}

// RawSendBlocks calls this before the sent bytes leave the queue, so TryToSend must recheck the
// queue afterwards.
bool TCustomWSocket::FireSendData(std::int32_t Count) {
  return Raise(OnSendData, Count);
}
