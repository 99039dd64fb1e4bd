/*
 * Routes each call to one of two places: the window registry for whatever names a window, the
 * calling thread's own queue for the rest. A window is registered together with the queue of the
 * thread that allocates it, which ties its messages to that thread. PeekMessage only takes a
 * message out; DispatchMessage looks the procedure up afterwards, so a window destroyed in between
 * simply yields 0.
 */
#include "platform/MessageQueue.h"

#include "platform/ThreadQueue.h"
#include "platform/WindowRegistry.h"

namespace platform {

using detail::CurrentQueue;
using detail::Windows;

HWND AllocateHWnd(WndProc proc) {
  return Windows()->Add(CurrentQueue(), std::make_shared<WndProc>(std::move(proc)));
}

bool DeallocateHWnd(HWND hwnd) {
  return Windows()->Remove(hwnd);
}

bool IsWindow(HWND hwnd) {
  return hwnd != 0 && Windows()->Exists(hwnd);
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return Windows()->Post(hwnd, detail::TQueuedMessage{MSG{hwnd, message, wParam, lParam}, {}});
}

namespace detail {
bool PostPrepared(HWND hwnd, MSG msg, std::function<bool(MSG&)> prepare) {
  return Windows()->Post(hwnd, TQueuedMessage{msg, std::move(prepare)});
}
}  // namespace detail

void PostQuitMessage(int exitCode) {
  CurrentQueue()->Post(detail::TQueuedMessage{
      // Going through unsigned keeps a negative exit code at 32 bits: -1 is stored as 0xFFFFFFFF,
      // not sign-extended.
      MSG{0, WM_QUIT, static_cast<WPARAM>(static_cast<unsigned>(exitCode)), 0}, {}});
}

bool PeekMessage(MSG& msg) {
  return CurrentQueue()->Take(msg);
}

LRESULT DispatchMessage(const MSG& msg) {
  if (msg.hwnd == 0) return 0;
  // Held by a shared pointer: the procedure may destroy its own window while it runs.
  detail::SharedProc proc = Windows()->ProcOf(msg.hwnd);
  if (!proc || !*proc) return 0;
  return (*proc)(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

bool WaitMessage(int timeoutMs) {
  return CurrentQueue()->Wait(timeoutMs);
}

int MessageQueueFd() {
  return CurrentQueue()->Fd();
}

}  // namespace platform
