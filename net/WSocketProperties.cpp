// The connection settings: they change only while the socket is closed.

#include "net/WSocket.h"
#include "platform/AsciiText.h"

// Stores the connection settings as text and keeps flags that say whether a value was given and
// whether its number must be worked out anew. A setter called on an open socket changes nothing
// and reports an error, except that SetAddr, SetPort and SetProto let a repeated value pass.
void TCustomWSocket::SetAddr(const std::string& Value) {
  if (AddrAssigned_ && Addr_ == Value) return;
  if (State_ != wsClosed) {
    ReportError("Cannot change Addr if not closed");
    return;
  }
  Addr_ = platform::ascii::TrimBlanks(Value);
  if (Addr_.empty()) {
    AddrAssigned_ = false;
  } else {
    AddrResolved_ = false;
    AddrAssigned_ = true;
  }
}

void TCustomWSocket::SetPort(const std::string& Value) {
  // Port_ is kept trimmed but Value is compared as given: after "80", " 80" counts as a change.
  if (PortAssigned_ && Port_ == Value) return;
  if (State_ != wsClosed) {
    ReportError("Cannot change Port if not closed");
    return;
  }
  Port_ = platform::ascii::TrimBlanks(Value);
  if (Port_.empty()) {
    PortAssigned_ = false;
  } else {
    PortResolved_ = false;
    PortAssigned_ = true;
  }
}

void TCustomWSocket::SetProto(const std::string& Value) {
  if (ProtoAssigned_ && Proto_ == Value) return;
  if (State_ != wsClosed) {
    ReportError("Cannot change Proto if not closed");
    return;
  }
  Proto_ = platform::ascii::TrimBlanks(Value);
  if (Proto_.empty()) {
    ProtoAssigned_ = false;
  } else {
    // ProtoNumber_ may still belong to the previous text.
    ProtoResolved_ = false;
    ProtoAssigned_ = true;
  }
}

void TCustomWSocket::SetLocalAddr(const std::string& Value) {
  if (State_ != wsClosed) {
    ReportError("Cannot change LocalAddr if not closed");
    return;
  }
  // An empty text goes back to the default, which names no particular interface.
  LocalAddr_ = Value.empty() ? std::string("0.0.0.0") : Value;
}

void TCustomWSocket::SetLocalPort(const std::string& Value) {
  if (State_ != wsClosed) {
    ReportError("Cannot change LocalPort if not closed");
    return;
  }
  LocalPort_ = Value;
  LocalPortResolved_ = false;
}
