#pragma once
// Records the events of a socket component into an EventRecorder, one text per event:
//   "ChangeState(wsClosed,wsOpened)", "SessionConnected(10061)", "SessionClosed(0)",
//   "DnsLookupDone(0)", "DataSent(0)", "Error(10057)" (with the socket's LastError),
//   "BgException(<message>)".
// OnDataAvailable is left alone: whether and how to read is up to each test.

#include <string>

#include "net/WSocket.h"
#include "support/EventRecorder.h"

namespace support {

// "wsClosed", "wsConnected", ...
std::string SocketStateName(TSocketState State);

// Installs the recording handlers; handlers set later replace single ones.
void RecordSocketEvents(TCustomWSocket& Socket, EventRecorder& Recorder);

}  // namespace support
