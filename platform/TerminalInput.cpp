#include "platform/TerminalInput.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

volatile std::sig_atomic_t g_PromptSignal = 0;

void NotePromptSignal(int signal) {
  g_PromptSignal = signal;
}

// While alive, the signals that would end or stop the program only interrupt the wait at the
// prompt, so the terminal gets its echo back before the signal takes its course. A signal
// that was ignored stays ignored. The signals are blocked except inside Wait, which closes
// the gap between looking at the flag and sleeping.
class TPromptSignals {
 public:
  TPromptSignals() {
    g_PromptSignal = 0;
    sigset_t mine;
    sigemptyset(&mine);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction handler {};
      handler.sa_handler = NotePromptSignal;
      sigemptyset(&handler.sa_mask);
      ::sigaction(kSignals[i], nullptr, &Saved_[i]);
      if (Saved_[i].sa_handler == SIG_IGN) continue;
      ::sigaction(kSignals[i], &handler, nullptr);
      sigaddset(&mine, kSignals[i]);
    }
    ::sigprocmask(SIG_BLOCK, &mine, &Outside_);
  }
  ~TPromptSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &Saved_[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &Outside_, nullptr);
  }
  TPromptSignals(const TPromptSignals&) = delete;
  TPromptSignals& operator=(const TPromptSignals&) = delete;

  // Waits until `fd` can be read (true) or one of the signals came (false, see Take).
  bool Wait(int fd) {
    for (;;) {
      if (g_PromptSignal != 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int n = ::ppoll(&p, 1, nullptr, &Outside_);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return true;  // let the read report it
    }
  }
  int Take() {
    const int signal = g_PromptSignal;
    g_PromptSignal = 0;
    return signal;
  }

 private:
  static constexpr std::array<int, 5> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  std::array<struct sigaction, kSignals.size()> Saved_{};
  sigset_t Outside_{};
};

// Lets `signal` take its default course now (a stop returns once the program is continued).
void DeliverDefault(int signal) {
  struct sigaction plain {
  }, saved{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signal, &plain, &saved);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(signal, &saved, nullptr);
}

}  // namespace

std::optional<std::string> ReadSecretFromTerminal(const std::string& prompt) {
  TUniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.Valid()) return std::nullopt;
  termios saved{};
  if (::tcgetattr(tty.Get(), &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  int ending = 0;
  std::string line;
  bool complete = false;
  {
    TPromptSignals signals;
    // Quiet before the prompt shows: whatever is typed after it must not be echoed or lost.
    if (::tcsetattr(tty.Get(), TCSANOW, &quiet) != 0) return std::nullopt;
    if (!WriteAll(tty.Get(), prompt)) {
      ::tcsetattr(tty.Get(), TCSANOW, &saved);
      return std::nullopt;
    }
    for (;;) {
      if (!signals.Wait(tty.Get())) {
        const int signal = signals.Take();
        ::tcsetattr(tty.Get(), TCSANOW, &saved);
        if (signal != SIGTSTP) {
          ending = signal;
          break;
        }
        // Stopped by the shell: the terminal echoes while we sleep, not when we come back.
        DeliverDefault(SIGTSTP);
        ::tcsetattr(tty.Get(), TCSANOW, &quiet);
        continue;
      }
      char c = 0;
      const ssize_t n = ::read(tty.Get(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (c == '\n' || c == '\r') {
        complete = true;
        break;
      }
      line.push_back(c);
    }
    ::tcsetattr(tty.Get(), TCSANOW, &saved);
    if (ending != 0) WriteAll(tty.Get(), "\n");
  }
  // The handling the program had before the prompt now decides what the signal does.
  if (ending != 0) {
    ::raise(ending);
    return std::nullopt;
  }
  if (!complete && line.empty()) return std::nullopt;
  return line;
}

}  // namespace platform
