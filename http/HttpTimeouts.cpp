// THttpCli: the connect, idle and whole-request timeouts, checked by a timer while a request
// runs. Activity is read from the transfer counters at each check, so the data paths carry
// no bookkeeping of their own.

#include <algorithm>
#include <string>

#include "http/HttpProt.h"
#include "platform/MessageQueue.h"
#include "platform/Timer.h"

namespace {

constexpr platform::UINT kTimerId = 1;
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

THttpTimeoutClock::~THttpTimeoutClock() {
  if (Window_ != 0) platform::DeallocateHWnd(Window_);
}

void THttpTimeoutClock::Start(std::uint32_t periodMs, std::function<void()> check) {
  Check_ = std::move(check);
  if (Window_ == 0) {
    Window_ = platform::AllocateHWnd(
        [this](platform::HWND hwnd, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
          if (msg != platform::WM_TIMER) return platform::DefWindowProc(hwnd, msg, w, l);
          if (Running_ && Check_) {
            // A copy: the check may end the request, which stops (and may restart) the clock.
            const auto Check = Check_;
            Check();
          }
          return platform::LRESULT{0};
        });
  }
  Running_ = platform::SetTimer(Window_, kTimerId, periodMs);
}

void THttpTimeoutClock::Stop() {
  if (!Running_) return;
  Running_ = false;
  platform::KillTimer(Window_, kTimerId);
}

void THttpCli::TimeoutsStateChanged(THttpClientState NewState) {
  const auto Now = THttpTimeoutClock::Clock::now();
  THttpTimeoutClock& T = Timeouts_;
  switch (NewState) {
    case hsStarting: {
      T.Stop();
      std::uint64_t Shortest = 0;
      for (const std::uint64_t L :
           {LimitMs(ConnectTimeoutMs_, ConnectTimeout_), LimitMs(IdleTimeoutMs_, IdleTimeout_),
            LimitMs(MaxTimeMs_, MaxTime_)}) {
        if (L != 0) Shortest = Shortest == 0 ? L : std::min(Shortest, L);
      }
      if (Shortest == 0) return;
      T.RequestStart = Now;
      T.Connecting = false;
      T.Connected = false;
      const auto Period = static_cast<std::uint32_t>(
          std::clamp<std::uint64_t>(Shortest / 4, kFinestCheckMs, kCoarsestCheckMs));
      T.Start(Period, [this] { CheckTimeouts(); });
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
    case hsIdle: T.Stop(); break;
    default: break;
  }
}

void THttpCli::CheckTimeouts() {
  if (State_ == hsIdle || State_ == hsAborting) return;
  THttpTimeoutClock& T = Timeouts_;
  const auto Now = THttpTimeoutClock::Clock::now();
  const auto Over = [Now](THttpTimeoutClock::Clock::time_point Since, std::uint64_t LimitMs) {
    return LimitMs != 0 && Now - Since >= std::chrono::milliseconds(LimitMs);
  };
  const std::uint64_t MaxMs = LimitMs(MaxTimeMs_, MaxTime_);
  const std::uint64_t ConnectMs = LimitMs(ConnectTimeoutMs_, ConnectTimeout_);
  const std::uint64_t IdleMs = LimitMs(IdleTimeoutMs_, IdleTimeout_);
  if (Over(T.RequestStart, MaxMs)) {
    EndRequest("Maximum time of " + Seconds(MaxMs) + " reached", 10060);
    return;
  }
  if (T.Connecting && Over(T.ConnectionStart, ConnectMs)) {
    EndRequest("Connect timed out after " + Seconds(ConnectMs), 10060);
    return;
  }
  if (!T.Connected || IdleMs == 0) return;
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
    EndRequest("Idle timed out: no byte received or sent for " + Seconds(IdleMs), 10060);
}
