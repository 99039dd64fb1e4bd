// THttpCli: the connect, idle and whole-request timeouts, checked by a timer while a request
// runs. Activity is read from the transfer counters at each check, so the data paths carry
// no bookkeeping of their own.

#include <algorithm>
#include <string>

#include "http/HttpProt.h"
#include "platform/Timer.h"

namespace {

// A limit is noticed at most a quarter of itself late (and never more than a second).
constexpr std::uint32_t kFinestCheckMs = 50;
constexpr std::uint32_t kCoarsestCheckMs = 1000;

std::string Seconds(std::uint32_t S) {
  return std::to_string(S) + " s";
}

}  // namespace

void THttpCli::TimeoutsStateChanged(THttpClientState NewState) {
  const auto Now = THttpTimeoutMarks::Clock::now();
  THttpTimeoutMarks& T = Timeouts_;
  switch (NewState) {
    case hsStarting: {
      TimeoutTimer_.Stop();
      std::uint32_t Shortest = 0;
      for (const std::uint32_t S :
           {Settings_.ConnectTimeout, Settings_.IdleTimeout, Settings_.MaxTime}) {
        if (S != 0) Shortest = Shortest == 0 ? S : std::min(Shortest, S);
      }
      if (Shortest == 0) return;
      T.RequestStart = Now;
      T.Connecting = false;
      T.Connected = false;
      const std::uint32_t Period = std::clamp<std::uint32_t>(
          std::min<std::uint32_t>(Shortest, 1000000) * 1000 / 4, kFinestCheckMs, kCoarsestCheckMs);
      TimeoutTimer_.Start(Period);
      break;
    }
    case hsResolving:
      T.ConnectionStart = Now;
      T.Connecting = true;
      T.Connected = false;
      break;
    case hsConnected:
      T.Connecting = false;
      T.Connected = true;
      T.LastActivity = Now;
      T.SeenReceived = -1;
      break;
    case hsIdle: TimeoutTimer_.Stop(); break;
    default: break;
  }
}

void THttpCli::CheckTimeouts() {
  if (State_ == hsIdle || State_ == hsAborting) return;
  THttpTimeoutMarks& T = Timeouts_;
  const auto Now = THttpTimeoutMarks::Clock::now();
  const auto Over = [Now](THttpTimeoutMarks::Clock::time_point Since, std::uint32_t Limit) {
    return Limit != 0 && Now - Since >= std::chrono::seconds(Limit);
  };
  if (Over(T.RequestStart, Settings_.MaxTime)) {
    EndRequest("Maximum time of " + Seconds(Settings_.MaxTime) + " reached",
               platform::WSAETIMEDOUT);
    return;
  }
  if (T.Connecting && Over(T.ConnectionStart, Settings_.ConnectTimeout)) {
    EndRequest("Connect timed out after " + Seconds(Settings_.ConnectTimeout),
               platform::WSAETIMEDOUT);
    return;
  }
  if (!T.Connected || Settings_.IdleTimeout == 0) return;
  const std::int64_t Received = ConnSocket_->ReadCount();
  if (Received != T.SeenReceived || Request_.BytesSent != T.SeenSent ||
      ConnectionSerial_ != T.SeenConnection) {
    if (T.SeenReceived >= 0) T.LastActivity = Now;
    T.SeenReceived = Received;
    T.SeenSent = Request_.BytesSent;
    T.SeenConnection = ConnectionSerial_;
    return;
  }
  if (Over(T.LastActivity, Settings_.IdleTimeout))
    EndRequest("Idle timed out: no byte received or sent for " + Seconds(Settings_.IdleTimeout),
               platform::WSAETIMEDOUT);
}
