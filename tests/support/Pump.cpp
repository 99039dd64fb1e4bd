#include "support/Pump.h"

#include "platform/MessageQueue.h"

namespace support {

bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + Deadline;
  for (;;) {
    if (Done()) return true;
    platform::MSG msg;
    if (platform::PeekMessage(msg)) {
      platform::DispatchMessage(msg);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return Done();
    platform::WaitMessage(static_cast<int>(left.count()) + 1);
  }
}

int PumpPending() {
  int count = 0;
  platform::MSG msg;
  while (platform::PeekMessage(msg)) {
    platform::DispatchMessage(msg);
    ++count;
  }
  return count;
}

}  // namespace support
