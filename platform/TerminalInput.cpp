#include "platform/TerminalInput.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

std::optional<std::string> ReadSecretFromTerminal(const std::string& prompt) {
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.Valid()) return std::nullopt;
  termios saved{};
  if (::tcgetattr(tty.Get(), &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  // Quiet before the prompt shows: whatever is typed after it must not be echoed or lost.
  if (::tcsetattr(tty.Get(), TCSANOW, &quiet) != 0) return std::nullopt;
  if (!WriteAll(tty.Get(), prompt)) {
    ::tcsetattr(tty.Get(), TCSANOW, &saved);
    return std::nullopt;
  }
  std::string line;
  bool complete = false;
  for (;;) {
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
  if (!complete && line.empty()) return std::nullopt;
  return line;
}

}  // namespace platform
