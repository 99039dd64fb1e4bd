/*
 * Adds handlers for the SOCKS layer's connect, error and authentication events to the plain socket
 * ones, so that both kinds go to the same recorder.
 */
#include "support/SocksEvents.h"

#include "support/SocketEvents.h"

namespace support {

std::string SocksAuthStateName(TSocksAuthState State) {
  switch (State) {
    case socksAuthBegin: return "socksAuthBegin";
    case socksAuthSucceeded: return "socksAuthSucceeded";
    case socksAuthFailed: return "socksAuthFailed";
    case socksAuthNotNeeded: return "socksAuthNotNeeded";
  }
  // An unlisted value stays visible by its number.
  return "socksAuth?" + std::to_string(static_cast<int>(State));
}

void RecordSocksEvents(TCustomSocksWSocket& Socket, EventRecorder& Recorder) {
  RecordSocketEvents(Socket, Recorder);
  // Captured by the handlers as a pointer, so Recorder must outlive their use.
  EventRecorder* r = &Recorder;
  Socket.OnSocksConnected = [r](TCustomWSocket*, std::uint16_t Error) {
    r->Record("SocksConnected(", Error, ")");
  };
  Socket.OnSocksError = [r](TCustomWSocket*, std::int32_t Error, const std::string& Msg) {
    r->Record("SocksError(", Error, ",", Msg, ")");
  };
  Socket.OnSocksAuthState = [r](TCustomWSocket*, TSocksAuthState State) {
    r->Record("SocksAuthState(", SocksAuthStateName(State), ")");
  };
}

}  // namespace support
