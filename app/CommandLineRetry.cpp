/*
 * Holds the three steps of a retry: judging the failure, working out and wording the delay, and
 * waiting. The wait runs the message loop until a timer message or an interrupt sets one shared
 * flag.
 */
#include "app/CommandLineRetry.h"

#include <algorithm>

#include "platform/InterruptWatch.h"
#include "platform/MessagePump.h"
#include "platform/MessageQueue.h"
#include "platform/Timer.h"

bool MayPassOnRetry(const TRequestOutcome& outcome, int status) {
  if (outcome.Signal != 0 || outcome.LocalFileFailed) return false;
  if (status == CliNetwork) return true;
  const std::int32_t code = outcome.StatusCode;
  return status == CliServerError && outcome.StatusLineReceived && code >= 500 && code <= 599 &&
         code != 501 && code != 505;
}

std::uint32_t RetryDelayMs(int retry, const std::uint32_t* fixedMs) {
  if (fixedMs != nullptr) return *fixedMs;
  constexpr std::uint32_t kLongest = 600 * 1000;
  // Retry 3 waits 8000 ms and retry 9 waits 512000; from 10 on the cap applies without shifting,
  // so a large count cannot overflow the shift.
  return retry >= 10 ? kLongest : std::min<std::uint32_t>(1000u << retry, kLongest);
}

std::string RetryDelayText(std::uint32_t ms) {
  if (ms % 60000 == 0 && ms > 0) return std::to_string(ms / 60000) + " min";
  std::string text = std::to_string(ms / 1000);
  if (const std::uint32_t fraction = ms % 1000; fraction != 0) {
    // Adding 1000 keeps leading zeros: 1050 ms leaves 50, then "1050", "050" and "05", giving
    // "1.05 s".
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " s";
}

// `signal` must be 0 on entry, since the result is read from it and only the first signal is
// stored.
bool WaitBeforeRetry(std::uint32_t ms, int& signal) {
  bool over = ms == 0;
  platform::TInterruptWatch interrupt([&](int received) {
    if (signal == 0) signal = received;
    over = true;
  });
  const platform::HWND window = platform::AllocateHWnd(
      [&over](platform::HWND hwnd, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
        if (msg != platform::WM_TIMER) return platform::DefWindowProc(hwnd, msg, w, l);
        over = true;
        return platform::LRESULT{0};
      });
  if (!over) platform::SetTimer(window, 1, ms);
  while (!over) {
    // Sleeps only when nothing was pumped and the wait is not over; `over` is tested again because
    // pumping may have set it.
    if (platform::PumpPending([&over] { return !over; }) == 0 && !over) platform::WaitForWork();
  }
  // The window's handler refers to the local `over`, so timer and window must go before the
  // function returns.
  platform::KillTimer(window, 1);
  platform::DeallocateHWnd(window);
  return signal == 0;
}
