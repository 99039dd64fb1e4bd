#pragma once
// The thread message queue and hidden windows: every notification of the socket and HTTP
// objects travels as a message posted to a window and dispatched on the window's thread.

#include <functional>

#include "platform/WinTypes.h"

namespace platform {

using WndProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// A hidden window of the calling thread: messages posted to it go to that thread's queue
// and are handed to `proc` by DispatchMessage.
HWND AllocateHWnd(WndProc proc);
// Messages still queued for a destroyed window are dropped. False for an unknown handle.
bool DeallocateHWnd(HWND hwnd);
bool IsWindow(HWND hwnd);

// Thread-safe; wakes the window's thread. False when the window does not exist.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT (hwnd 0, wParam = exitCode) to the calling thread's queue.
void PostQuitMessage(int exitCode);

// Removes the next message of the calling thread; false when none is waiting.
// Network readiness of the thread's sockets is turned into messages here.
bool PeekMessage(MSG& msg);
// Hands a message to its window's procedure; a message for a destroyed window is dropped.
LRESULT DispatchMessage(const MSG& msg);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Blocks (never spins) until a message is waiting or timeoutMs passes (-1: no limit).
// True when a message is waiting.
bool WaitMessage(int timeoutMs = -1);

// A descriptor of the calling thread's queue that polls readable whenever WaitMessage
// would return at once; lets another event loop watch the queue.
int MessageQueueFd();

}  // namespace platform
