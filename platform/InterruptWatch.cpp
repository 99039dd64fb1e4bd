/*
 * Turns SIGINT and SIGTERM into callbacks on the thread that created the watch. The signal handler
 * only writes the signal's number to a pipe; a listener thread reads it and posts a message to a
 * hidden window, whose procedure runs the callback when the creating thread dispatches messages.
 * The handler takes no context, so the pipe's descriptor and the saved signal actions are shared
 * through file-level variables.
 */
#include "platform/InterruptWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "platform/MessageQueue.h"

namespace platform {
namespace {

constexpr UINT InterruptMessage = WM_USER + 1;
// The pipe carries the signal's number; this byte, which is no signal, stops the listener.
constexpr char StopByte = 0;
constexpr int WatchedSignals[] = {SIGINT, SIGTERM};

// Written by the signal handler, which may only make async-signal-safe calls.
std::atomic<int> SignalWriteFd{-1};
// Both arrays run parallel to WatchedSignals, so an index means the same signal in all three.
struct sigaction PreviousActions[2]{};
bool Installed[2] = {false, false};

extern "C" void OnSignal(int signal) {
  // The handler can interrupt code that is about to read errno, and write may change it.
  const int saved = errno;
  const int fd = SignalWriteFd.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(signal);
    // A full pipe already holds an interrupt that has not been handled; losing this one is fine.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

TInterruptWatch::TInterruptWatch(std::function<void(int)> onSignal)
    : OnSignal_(std::move(onSignal)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Cannot watch for interrupts");
  ReadEnd_.Reset(fds[0]);
  WriteEnd_.Reset(fds[1]);
  ::fcntl(WriteEnd_.Get(), F_SETFL, O_NONBLOCK);
  SignalWriteFd.store(WriteEnd_.Get());

  Window_ = AllocateHWnd([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != InterruptMessage) return DefWindowProc(hwnd, message, wParam, lParam);
    if (OnSignal_) OnSignal_(static_cast<int>(wParam));
    return LRESULT{0};
  });
  Listener_ = std::thread([this] { Listen(); });

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Handlers go in last, once the pipe, window and listener are ready to carry a signal.
  for (int i = 0; i < 2; ++i) {
    struct sigaction current {};
    ::sigaction(WatchedSignals[i], nullptr, &current);
    Installed[i] = current.sa_handler != SIG_IGN;
    if (Installed[i]) ::sigaction(WatchedSignals[i], &action, &PreviousActions[i]);
  }
}

TInterruptWatch::~TInterruptWatch() {
  for (int i = 0; i < 2; ++i) {
    if (Installed[i]) ::sigaction(WatchedSignals[i], &PreviousActions[i], nullptr);
  }
  SignalWriteFd.store(-1);
  const char byte = StopByte;
  // The listener keeps draining the pipe, so a full one frees up.
  while (::write(WriteEnd_.Get(), &byte, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
  // Joined before the window goes, since the listener posts to it.
  Listener_.join();
  DeallocateHWnd(Window_);
}

void TInterruptWatch::Listen() {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(ReadEnd_.Get(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == StopByte) return;
    PostMessage(Window_, InterruptMessage, static_cast<WPARAM>(byte), 0);
  }
}

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

void ExitBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  // A blocked signal would stay pending after raise instead of ending the process. Should the
  // process survive anyway, SIGINT (2) gives exit status 130.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void IgnoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
