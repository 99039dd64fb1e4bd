// THttpCli: the blocking operations, which run the thread's message queue until their
// request is over.

#include "http/HttpProt.h"
#include "platform/MessagePump.h"

void THttpCli::Get() {
  RunRequest(rqGet);
}

void THttpCli::Head() {
  RunRequest(rqHead);
}

void THttpCli::Put() {
  RunRequest(rqPut);
}

void THttpCli::RunRequest(THttpRequest Kind) {
  StartRequest(Kind);
  const auto Life = LifeToken();
  const std::uint32_t Serial = RequestSerial_;
  for (;;) {
    if (!PumpOnce(Life)) return;
    // Over once idle and its OnRequestDone has been raised (a request started by a handler
    // in the meantime has its own wait).
    if (State_ == hsIdle && (DoneSerial_ == Serial || RequestSerial_ != Serial)) break;
    // Nothing waiting and the request still running: sleep until the next message (in the
    // window's loop when it has set the thread's wait hook).
    platform::WaitForWork();
    if (Gone(Life)) return;
  }
  if (StatusCode_ >= 400)
    throw EHttpException(ReasonPhrase_, static_cast<std::uint16_t>(StatusCode_));
}

bool THttpCli::PumpOnce(const TLifeToken& Life) {
  if (!MultiThreaded_ && TCustomWSocket::ApplicationPump) {
    const auto Pump = TCustomWSocket::ApplicationPump;
    Pump();
    return !Gone(Life);
  }
  // The socket's own pump, run here so that a handler that destroys the component (and
  // with it the socket) stops it: a quit request is recorded where the socket's pump
  // records it.
  platform::PumpPending([&] { return !Gone(Life); }, [this] { ConnSocket_->NoteQuitReceived(); });
  return !Gone(Life);
}
