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
  const platform::TStillOurs Alive(LifeToken());
  const std::uint32_t Serial = RequestSerial_;
  for (;;) {
    if (!PumpOnce(Alive)) return;
    // Over once idle and its OnRequestDone has been raised (a request started by a handler
    // in the meantime has its own wait).
    if (State_ == hsIdle && (DoneSerial_ == Serial || RequestSerial_ != Serial)) break;
    // Nothing waiting and the request still running: sleep until the next message (in the
    // window's loop when it has set the thread's wait hook).
    platform::WaitForWork();
    if (!Alive()) return;
  }
  if (Response_.StatusCode >= 400)
    throw EHttpException(ReasonPhrase_, static_cast<std::uint16_t>(Response_.StatusCode));
}

bool THttpCli::PumpOnce(const platform::TStillOurs<>& Alive) {
  // The socket's own pump, run here so that a handler that destroys the component (and
  // with it the socket) stops it: a quit request is recorded where the socket's pump
  // records it.
  platform::PumpPending([&] { return Alive(); }, [this] { ConnSocket_->NoteQuitReceived(); });
  return Alive();
}
