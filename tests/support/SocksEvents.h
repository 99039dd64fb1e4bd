#pragma once
// Records the events of a socket component with its SOCKS layer into an EventRecorder:
// the socket's own (see SocketEvents.h) and
//   "SocksConnected(0)", "SocksError(20002,socks version error)",
//   "SocksAuthState(socksAuthBegin)".

#include <string>

#include "net/SocksWSocket.h"
#include "support/EventRecorder.h"

namespace support {

// "socksAuthBegin", "socksAuthSucceeded", ...
std::string SocksAuthStateName(TSocksAuthState State);

// Installs the recording handlers of RecordSocketEvents and of the SOCKS events.
void RecordSocksEvents(TCustomSocksWSocket& Socket, EventRecorder& Recorder);

}  // namespace support
