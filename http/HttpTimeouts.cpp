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

// Whole seconds as before ("5 s"); a limit with a fraction shows it ("0.5 s", "1.25 s").
std::string Seconds(std::uint64_t Ms) {
  std::string Text = std::to_string(Ms / 1000);
  if (const std::uint64_t Fraction = Ms % 1000; Fraction != 0) {
    std::string Digits = std::to_string(1000 + Fraction).substr(1);
    while (Digits.back() == '0') Digits.pop_back();
    Text += "." + Digits;
  }
  return Text + " s";
}

// A limit in milliseconds: the setting in milliseconds when set, else the one in seconds.
std::uint64_t LimitMs(std::uint32_t Ms, std::uint32_t S) {
  return Ms != 0 ? Ms : std::uint64_t{S} * 1000;
}

}  // namespace

void THttpCli::TimeoutsStateChanged(THttpClientState NewState) {
  const auto Now = http::THttpTimeoutMarks::Clock::now();
  http::THttpTimeoutMarks& T = Timeouts_;
  switch (NewState) {
    case hsStarting: {
      TimeoutTimer_.Stop();
      std::uint64_t Shortest = 0;
      for (const std::uint64_t L : {LimitMs(Settings_.ConnectTimeoutMs, Settings_.ConnectTimeout),
                                    LimitMs(Settings_.IdleTimeoutMs, Settings_.IdleTimeout),
                                    LimitMs(Settings_.MaxTimeMs, Settings_.MaxTime)}) {
        if (L != 0) Shortest = Shortest == 0 ? L : std::min(Shortest, L);
      }
      if (Shortest == 0) return;
      T.RequestStart = Now;
      T.Connecting = false;
      T.Connected = false;
      const auto Period = static_cast<std::uint32_t>(
          std::clamp<std::uint64_t>(Shortest / 4, kFinestCheckMs, kCoarsestCheckMs));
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
  http::THttpTimeoutMarks& T = Timeouts_;
  const auto Now = http::THttpTimeoutMarks::Clock::now();
  const auto Over = [Now](http::THttpTimeoutMarks::Clock::time_point Since, std::uint64_t LimitMs) {
    return LimitMs != 0 && Now - Since >= std::chrono::milliseconds(LimitMs);
  };
  const std::uint64_t MaxMs = LimitMs(Settings_.MaxTimeMs, Settings_.MaxTime);
  const std::uint64_t ConnectMs = LimitMs(Settings_.ConnectTimeoutMs, Settings_.ConnectTimeout);
  const std::uint64_t IdleMs = LimitMs(Settings_.IdleTimeoutMs, Settings_.IdleTimeout);
  if (Over(T.RequestStart, MaxMs)) {
    EndRequest("Maximum time of " + Seconds(MaxMs) + " reached", platform::WSAETIMEDOUT);
    return;
  }
  if (T.Connecting && Over(T.ConnectionStart, ConnectMs)) {
    EndRequest("Connect timed out after " + Seconds(ConnectMs), platform::WSAETIMEDOUT);
    return;
  }
  if (!T.Connected || IdleMs == 0) return;
  // The rate limit's pauses are the client's silence, not the server's: the idle clock
  // starts again when they end.
  if (RatePaused()) {
    T.LastActivity = Now;
    return;
  }
  const std::int64_t Received = ConnSocket_->ReadCount();
  if (Received != T.SeenReceived || Request_.BytesSent != T.SeenSent ||
      ConnectionSerial_ != T.SeenConnection) {
    if (T.SeenReceived >= 0) T.LastActivity = Now;
    T.SeenReceived = Received;
    T.SeenSent = Request_.BytesSent;
    T.SeenConnection = ConnectionSerial_;
    return;
  }
  if (Over(T.LastActivity, IdleMs))
    EndRequest("Idle timed out: no byte received or sent for " + Seconds(IdleMs),
               platform::WSAETIMEDOUT);
}
