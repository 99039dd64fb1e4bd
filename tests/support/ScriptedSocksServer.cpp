/*
 * Plays fixed byte scripts against connecting clients from one background thread, which takes one
 * connection per script in turn. The thread's waits for connections, input and gates also watch an
 * eventfd, so the destructor and OpenGate can wake it from the test's thread. Progress is kept in
 * counters and strings under one mutex, and the accessors copy them out while the script runs. The
 * first departure from a script is kept as the failure text and ends that connection, while later
 * scripts are still played.
 */
#include "support/ScriptedSocksServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace support {

std::string Bytes(std::initializer_list<int> Values) {
  std::string out;
  // Only the low eight bits are kept, so -1 becomes the byte FF.
  for (int v : Values) out.push_back(static_cast<char>(v & 0xFF));
  return out;
}

std::string HexBytes(const std::string& Data) {
  std::string out;
  char pair[4];
  // The unsigned type keeps bytes from 0x80 up from being sign-extended; FF would otherwise print
  // as FFFFFFFF and be cut off by the small buffer.
  for (unsigned char c : Data) {
    std::snprintf(pair, sizeof pair, out.empty() ? "%02X" : " %02X", c);
    out += pair;
  }
  return out;
}

ScriptedSocksServer::ScriptedSocksServer(std::vector<SocksStep> Script)
    : ScriptedSocksServer(SocksScripts({std::move(Script)})) {}

ScriptedSocksServer::ScriptedSocksServer(SocksScripts Scripts)
    : Scripts_(std::move(Scripts.PerConnection)) {
  ListenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Nonblocking, so that DrainWake returns at once when no wake-up is pending.
  WakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ListenFd_ < 0 || WakeFd_ < 0) throw std::runtime_error("socks test server: no socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in a is still zero, so the system picks a free one, which getsockname then writes
  // back into a.
  if (::bind(ListenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(ListenFd_, 4) != 0 ||
      ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("socks test server: bind/listen failed");
  Port_ = ntohs(a.sin_port);
  // Started after the last check that can throw: unwinding with a joinable std::thread as a member
  // would end the program.
  Thread_ = std::thread([this] { Run(); });
}

ScriptedSocksServer::~ScriptedSocksServer() {
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    // Set before the wake-up is written, so that the woken thread is sure to see it.
    Stop_ = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(WakeFd_, &one, sizeof one);
  // The descriptors may be closed only after the join, because the thread polls them until it
  // returns.
  Thread_.join();
  ::close(ListenFd_);
  ::close(WakeFd_);
}

void ScriptedSocksServer::OpenGate() {
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    ++GatesOpened_;
  }
  const std::uint64_t one = 1;
  (void)!::write(WakeFd_, &one, sizeof one);
}

std::string ScriptedSocksServer::Received() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Received_;
}

std::string ScriptedSocksServer::Failure() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Failure_;
}

bool ScriptedSocksServer::ScriptDone() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  // MarkDone counts a script once, when its end is reached, so a single failed script keeps this
  // false for good.
  return ScriptsDone_ == Scripts_.size();
}

bool ScriptedSocksServer::ClientClosed() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return ClientsClosed_ == Scripts_.size();
}

bool ScriptedSocksServer::AwaitClientClosed(std::chrono::milliseconds Deadline) {
  std::unique_lock<std::mutex> lock(Mutex_);
  // The predicate is tested before sleeping, so a close that has already happened returns true at
  // once. A connection dropped by a Reset step or a failure is not counted, and the wait then
  // lasts the whole Deadline.
  return Changed_.wait_for(lock, Deadline, [this] { return ClientsClosed_ == Scripts_.size(); });
}

int ScriptedSocksServer::Connections() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Connections_;
}

// Locks Mutex_, which is not recursive, so callers must not hold it.
bool ScriptedSocksServer::Stopping() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Stop_;
}

void ScriptedSocksServer::Fail(std::string Why) {
  std::lock_guard<std::mutex> lock(Mutex_);
  if (Failure_.empty()) Failure_ = std::move(Why);
}

// Reading resets the eventfd's counter to zero, so several wake-ups merge into one. Nothing is
// lost by that, since the news itself is in Stop_ and GatesOpened_, which the waiting loops check
// again.
void ScriptedSocksServer::DrainWake() {
  std::uint64_t count;
  (void)!::read(WakeFd_, &count, sizeof count);
}

ScriptedSocksServer::Wait ScriptedSocksServer::WaitReadable(int Fd) {
  for (;;) {
    if (Stopping()) return Wait::Stop;
    pollfd fds[2] = {{Fd, POLLIN, 0}, {WakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return Wait::Stop;
    // Without this the poll would return at once on every further turn. A wake-up meant for a gate
    // may be used up here, but WaitGate looks at GatesOpened_ before it polls.
    if (fds[1].revents & POLLIN) DrainWake();
    if (Stopping()) return Wait::Stop;
    // A hang-up or an error counts as ready too; the accept4 or recv that follows then reports it.
    // After an interrupted poll revents is still zero and the loop goes round again.
    if (fds[0].revents != 0) return Wait::Ready;
  }
}

ScriptedSocksServer::Wait ScriptedSocksServer::WaitGate(int Gate) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(Mutex_);
      if (Stop_) return Wait::Stop;
      // Openings are counted, so a gate can be opened before the script gets there: after two
      // early OpenGate calls, gates 1 and 2 both pass without a wait.
      if (GatesOpened_ >= Gate) return Wait::Ready;
    }
    pollfd wake{WakeFd_, POLLIN, 0};
    if (::poll(&wake, 1, -1) < 0 && errno != EINTR) return Wait::Stop;
    DrainWake();
  }
}

void ScriptedSocksServer::Run() {
  for (const std::vector<SocksStep>& script : Scripts_) {
    if (WaitReadable(ListenFd_) == Wait::Stop) return;
    const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(Mutex_);
      ++Connections_;
    }
    // Sends small replies at once instead of letting TCP hold them back to merge them.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (Play(fd, script)) ReadToClose(fd);
    ::close(fd);
    // Play also returns false after a reset or a failure, so only Stop_ tells whether the next
    // script is to be played.
    if (Stopping()) return;
  }
}

ssize_t ScriptedSocksServer::ReadSome(int Fd, char* Buffer, std::size_t Want) {
  if (WaitReadable(Fd) == Wait::Stop) return -1;
  ssize_t n;
  do {
    n = ::recv(Fd, Buffer, Want, 0);
  } while (n < 0 && errno == EINTR);
  // A reset or another read error counts as the client's close, which leaves -1 to mean stopping
  // alone.
  if (n <= 0) return 0;
  std::lock_guard<std::mutex> lock(Mutex_);
  Received_.append(Buffer, static_cast<std::size_t>(n));
  return n;
}

bool ScriptedSocksServer::Play(int Fd, const std::vector<SocksStep>& Script) {
  int gates = 0;
  for (std::size_t i = 0; i < Script.size(); ++i) {
    const SocksStep& step = Script[i];
    const std::string where = "step " + std::to_string(i + 1) + ": ";
    switch (step.What) {
      case SocksStep::Kind::Expect: {
        std::string got(step.Data.size(), '\0');
        std::size_t have = 0;
        while (have < got.size()) {
          // Asks only for the bytes still missing, so what the client sends ahead stays in the
          // socket for the next step. If three bytes are expected and one arrives first, Want is 3
          // and then 2.
          const ssize_t n = ReadSome(Fd, got.data() + have, got.size() - have);
          if (n < 0) return false;
          if (n == 0) {
            // Cuts off the zero filler, so that the message shows only bytes that really came.
            got.resize(have);
            Fail(where + "the client closed after " + HexBytes(got) + ", expected " +
                 HexBytes(step.Data));
            return false;
          }
          have += static_cast<std::size_t>(n);
        }
        if (got != step.Data) {
          Fail(where + "got " + HexBytes(got) + ", expected " + HexBytes(step.Data));
          return false;
        }
        break;
      }
      case SocksStep::Kind::Reply:
        // A short count is treated like an error and not continued. MSG_NOSIGNAL makes a vanished
        // client a failed call here instead of a SIGPIPE.
        if (::send(Fd, step.Data.data(), step.Data.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(step.Data.size())) {
          Fail(where + "the reply could not be written");
          return false;
        }
        break;
      case SocksStep::Kind::AwaitGate:
        if (WaitGate(++gates) == Wait::Stop) return false;
        break;
      case SocksStep::Kind::Close:
        // FIN only; what the client still sends is read, so the close stays orderly.
        ::shutdown(Fd, SHUT_WR);
        MarkDone();
        return true;
      case SocksStep::Kind::Reset: {
        // Lingering for zero seconds makes the close in Run send a reset and discard unsent data.
        // Returning false skips ReadToClose, so that close follows directly.
        const linger hard{1, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        MarkDone();
        return false;
      }
      case SocksStep::Kind::Relay:
        if (Relay(Fd, step.Port, where)) {
          // The script is marked done before the close is counted, so a test woken by
          // AwaitClientClosed already finds ScriptDone up to date. The other endings keep the same
          // order.
          MarkDone();
          {
            std::lock_guard<std::mutex> lock(Mutex_);
            ++ClientsClosed_;
          }
          Changed_.notify_all();
        }
        return false;
    }
  }
  MarkDone();
  return true;
}

void ScriptedSocksServer::MarkDone() {
  std::lock_guard<std::mutex> lock(Mutex_);
  ++ScriptsDone_;
}

bool ScriptedSocksServer::SendAll(int Fd, const char* Data, std::size_t Size) {
  while (Size > 0) {
    const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Data += n;
    Size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ScriptedSocksServer::Relay(int Fd, std::uint16_t Port, const std::string& Where) {
  const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(Port);
  if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (up >= 0) ::close(up);
    Fail(Where + "cannot reach 127.0.0.1:" + std::to_string(Port));
    return false;
  }
  int on = 1;
  ::setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Each direction runs until its sender closes, which is then passed on as a FIN; a reset
  // or a failed write ends both.
  const int from[2] = {Fd, up};
  const int to[2] = {up, Fd};
  bool open[2] = {true, true};
  bool broken = false;
  char buffer[16384];
  while ((open[0] || open[1]) && !broken) {
    pollfd fds[3];
    int which[2] = {-1, -1};
    nfds_t count = 0;
    for (int d = 0; d < 2; ++d) {
      if (!open[d]) continue;
      // Only open directions are polled, packed at the front, and which leads back to the
      // direction. With just the way from up to Fd left, fds[0] is up, which[0] is 1 and the
      // eventfd sits in fds[1].
      which[count] = d;
      fds[count++] = {from[d], POLLIN, 0};
    }
    fds[count] = {WakeFd_, POLLIN, 0};
    if (::poll(fds, count + 1, -1) < 0 && errno != EINTR) break;
    if (fds[count].revents & POLLIN) DrainWake();
    if (Stopping()) break;
    for (nfds_t k = 0; k < count && !broken; ++k) {
      if (fds[k].revents == 0) continue;
      const int d = which[k];
      ssize_t n;
      do {
        n = ::recv(from[d], buffer, sizeof buffer, 0);
      } while (n < 0 && errno == EINTR);
      if (n > 0) {
        broken = !SendAll(to[d], buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        ::shutdown(to[d], SHUT_WR);
        open[d] = false;
      } else {
        broken = true;
      }
    }
  }
  // A stop or a failed poll leaves a direction open with nothing broken, which gives false, and
  // Play then does not count the script as done.
  const bool ended = !open[0] && !open[1];
  ::close(up);
  return ended || broken;
}

void ScriptedSocksServer::ReadToClose(int Fd) {
  char buffer[512];
  for (;;) {
    const ssize_t n = ReadSome(Fd, buffer, sizeof buffer);
    // Stopping is not a close by the client, so ClientsClosed_ stays as it is.
    if (n < 0) return;
    if (n == 0) break;
  }
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    ++ClientsClosed_;
  }
  Changed_.notify_all();
}

}  // namespace support
