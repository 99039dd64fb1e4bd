#pragma once
// Ctrl-C as a message: lets a command-line program end its work in order instead of dying.

#include <functional>
#include <thread>

#include "platform/UniqueFd.h"
#include "platform/WinTypes.h"

namespace platform {

// While the object lives, SIGINT no longer ends the program: each one makes `onInterrupt` run
// on the thread that created the object, from that thread's message queue (DispatchMessage).
// Only one may live at a time; the previous handling of SIGINT comes back with its end.
class TInterruptWatch {
 public:
  explicit TInterruptWatch(std::function<void()> onInterrupt);
  ~TInterruptWatch();
  TInterruptWatch(const TInterruptWatch&) = delete;
  TInterruptWatch& operator=(const TInterruptWatch&) = delete;

 private:
  void Listen();

  std::function<void()> OnInterrupt_;
  HWND Window_ = 0;
  UniqueFd ReadEnd_;
  std::thread Listener_;
};

// True when the descriptor is a terminal (a progress display may then be redrawn in place).
bool IsTerminal(int fd);

}  // namespace platform
