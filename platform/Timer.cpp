#include "platform/Timer.h"

#include "platform/ThreadQueue.h"
#include "platform/WindowRegistry.h"

namespace platform {

bool SetTimer(HWND hwnd, UINT id, UINT elapseMs) {
  const auto queue = detail::CurrentQueue();
  if (hwnd == 0 || detail::Windows()->QueueOf(hwnd) != queue) return false;
  queue->Timers().Set(hwnd, id, elapseMs);
  return true;
}

bool KillTimer(HWND hwnd, UINT id) {
  return detail::CurrentQueue()->Timers().Kill(hwnd, id);
}

}  // namespace platform
