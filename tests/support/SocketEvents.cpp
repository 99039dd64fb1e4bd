/*
 * Turns a socket component's callbacks into texts in an event recorder, and connects such a
 * component to a loopback listener while pumping its notifications.
 */
#include "support/SocketEvents.h"

#include "support/Pump.h"

namespace support {

std::string SocketStateName(TSocketState State) {
  switch (State) {
    case wsInvalidState: return "wsInvalidState";
    case wsOpened: return "wsOpened";
    case wsBound: return "wsBound";
    case wsConnecting: return "wsConnecting";
    case wsConnected: return "wsConnected";
    case wsAccepting: return "wsAccepting";
    case wsListening: return "wsListening";
    case wsClosed: return "wsClosed";
  }
  // An unlisted value keeps its number, so 42 would read ws?42.
  return "ws?" + std::to_string(static_cast<int>(State));
}

void RecordSocketEvents(TCustomWSocket& Socket, EventRecorder& Recorder) {
  // The handlers keep this pointer, so Recorder must live for as long as Socket can call them.
  EventRecorder* r = &Recorder;
  Socket.OnChangeState = [r](TCustomWSocket*, TSocketState OldState, TSocketState NewState) {
    r->Record("ChangeState(", SocketStateName(OldState), ",", SocketStateName(NewState), ")");
  };
  Socket.OnSessionConnected = [r](TCustomWSocket*, std::uint16_t Error) {
    r->Record("SessionConnected(", Error, ")");
  };
  Socket.OnSessionClosed = [r](TCustomWSocket*, std::uint16_t Error) {
    r->Record("SessionClosed(", Error, ")");
  };
  Socket.OnDnsLookupDone = [r](TCustomWSocket*, std::uint16_t Error) {
    r->Record("DnsLookupDone(", Error, ")");
  };
  Socket.OnDataSent = [r](TCustomWSocket*, std::uint16_t Error) {
    r->Record("DataSent(", Error, ")");
  };
  // This event brings no error code, so the code is read from the sender while the event is being
  // handled.
  Socket.OnError = [r](TCustomWSocket* Sender) { r->Record("Error(", Sender->LastError(), ")"); };
  // The bool is left as the caller set it; the handler only records.
  Socket.OnBgException = [r](TCustomWSocket*, const std::exception& E, bool&) {
    r->Record("BgException(", E.what(), ")");
  };
}

LoopbackPeer ConnectLoopback(TCustomWSocket& Socket, LoopbackListener& Listener) {
  Socket.SetAddr("127.0.0.1");
  Socket.SetPort(Listener.PortText());
  Socket.Connect();
  // Accept is reached only with a connected socket; otherwise the caller gets a
  // default-constructed peer.
  if (!PumpUntil([&] { return Socket.State() == wsConnected; })) return LoopbackPeer();
  PumpPending();
  return Listener.Accept();
}

}  // namespace support
