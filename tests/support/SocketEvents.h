#pragma once
// Records the events of a socket component into an EventRecorder, one text per event:
//   "ChangeState(wsClosed,wsOpened)", "SessionConnected(10061)", "SessionClosed(0)",
//   "DnsLookupDone(0)", "DataSent(0)", "Error(10057)" (with the socket's LastError),
//   "BgException(<message>)".
// OnDataAvailable is left alone: whether and how to read is up to each test.
// Also: connecting a component to a loopback listener.

#include <string>

#include "net/WSocket.h"
#include "support/EventRecorder.h"
#include "support/Loopback.h"

namespace support {

// "wsClosed", "wsConnected", ...
std::string SocketStateName(TSocketState State);

// Installs the recording handlers; handlers set later replace single ones.
void RecordSocketEvents(TCustomWSocket& Socket, EventRecorder& Recorder);

// Connects Socket to 127.0.0.1 at the listener's port and accepts the connection. Pumps
// until the socket is wsConnected and the notifications that came with the connection
// (the first write notification) are handled. An invalid peer when that fails.
LoopbackPeer ConnectLoopback(TCustomWSocket& Socket, LoopbackListener& Listener);

}  // namespace support
