#pragma once
// Ctrl-C and SIGTERM as messages: lets a command-line program end its work in order instead
// of dying.

#include <functional>
#include <thread>

#include "platform/UniqueFd.h"
#include "platform/WinTypes.h"

namespace platform {

// While the object lives, SIGINT and SIGTERM no longer end the program: each one makes
// `onSignal` run with the signal's number on the thread that created the object, from that
// thread's message queue (DispatchMessage). A signal that was ignored when the object was
// created stays ignored (a program started in the background with SIGINT ignored is not
// stopped by it). Only one may live at a time; the previous handling comes back with its end.
class TInterruptWatch {
 public:
  explicit TInterruptWatch(std::function<void(int signal)> onSignal);
  ~TInterruptWatch();
  TInterruptWatch(const TInterruptWatch&) = delete;
  TInterruptWatch& operator=(const TInterruptWatch&) = delete;

 private:
  void Listen();

  std::function<void(int)> OnSignal_;
  HWND Window_ = 0;
  TUniqueFd ReadEnd_;
  TUniqueFd WriteEnd_;  // its number is lent to the signal handler while the watch lives
  std::thread Listener_;
};

// True when the descriptor is a terminal (a progress display may then be redrawn in place).
bool IsTerminal(int fd);

// Ends the process as `signal` would have ended it, so that a shell sees the program killed
// by it (and a shell loop stops on Ctrl-C); exits with 128 + signal should that fail.
[[noreturn]] void ExitBySignal(int signal);

// Writes to a closed pipe fail with an error instead of ending the program.
void IgnoreBrokenPipe();

}  // namespace platform
