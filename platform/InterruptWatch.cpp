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
constexpr char InterruptByte = 'I';
constexpr char StopByte = 'S';

// Written by the signal handler, which may only make async-signal-safe calls.
std::atomic<int> SignalWriteFd{-1};
struct sigaction PreviousAction {};

extern "C" void OnSigInt(int) {
  const int saved = errno;
  const int fd = SignalWriteFd.load();
  if (fd >= 0) {
    const char byte = InterruptByte;
    // A full pipe already holds an interrupt that has not been handled; losing this one is fine.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

TInterruptWatch::TInterruptWatch(std::function<void()> onInterrupt)
    : OnInterrupt_(std::move(onInterrupt)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Cannot watch for interrupts");
  ReadEnd_.Reset(fds[0]);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  SignalWriteFd.store(fds[1]);

  Window_ = AllocateHWnd([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != InterruptMessage) return DefWindowProc(hwnd, message, wParam, lParam);
    if (OnInterrupt_) OnInterrupt_();
    return LRESULT{0};
  });
  Listener_ = std::thread([this] { Listen(); });

  struct sigaction action {};
  action.sa_handler = OnSigInt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &PreviousAction);
}

TInterruptWatch::~TInterruptWatch() {
  ::sigaction(SIGINT, &PreviousAction, nullptr);
  const int writeFd = SignalWriteFd.exchange(-1);
  const char byte = StopByte;
  // The listener keeps draining the pipe, so a full one frees up.
  while (::write(writeFd, &byte, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
  Listener_.join();
  ::close(writeFd);
  DeallocateHWnd(Window_);
}

void TInterruptWatch::Listen() {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(ReadEnd_.Get(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == StopByte) return;
    PostMessage(Window_, InterruptMessage, 0, 0);
  }
}

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

}  // namespace platform
