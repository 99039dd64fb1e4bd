/*
 * Turns reported steps into microsecond offsets from one steady-clock start. Start has to come
 * first: marks are dropped until it runs, and again once End has frozen the record.
 */
#include "http/HttpTiming.h"

namespace http {

void THttpTimingRecorder::Start() {
  Start_ = Clock::now();
  Running_ = true;
  Record_ = THttpTiming{};
  TcpUp_ = -1;
}

void THttpTimingRecorder::NewConnection(int redirects) {
  if (!Running_) return;
  Record_ = THttpTiming{};
  Record_.Redirects = redirects;
  TcpUp_ = -1;
}

std::int64_t THttpTimingRecorder::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - Start_).count();
}

void THttpTimingRecorder::Mark(TStep step) {
  if (!Running_) return;
  const std::int64_t now = Elapsed();
  switch (step) {
    case TStep::LookupDone: Record_.LookupDone = now; break;
    case TStep::TcpUp: TcpUp_ = now; break;
    case TStep::Connected:
      // The first report wins and prefers the socket's earlier moment: TcpUp at 900 and Connected
      // at 5000 record 900.
      if (Record_.Connected < 0) Record_.Connected = TcpUp_ >= 0 ? TcpUp_ : now;
      break;
    case TStep::TlsDone: Record_.TlsDone = now; break;
    case TStep::RequestSent: Record_.RequestSent = now; break;
    case TStep::Received:
      if (Record_.FirstByte < 0) Record_.FirstByte = now;
      Record_.LastByte = now;
      break;
    case TStep::End:
      Record_.Total = now;
      Running_ = false;
      break;
  }
}

}  // namespace http
