// Network-event notification with the platform's message semantics over level-triggered
// epoll: each event is posted at most once until the call that re-enables it, and the
// descriptor is watched only for what may still be posted, so nothing spins.

#include "platform/SocketTable.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/PosixSocketLibrary.h"
#include "platform/WindowRegistry.h"

namespace platform::detail {

TSocketTable& TSocketTable::Instance() {
  static TSocketTable table;
  return table;
}

SOCKET TSocketTable::Add(TUniqueFd fd) {
  std::lock_guard lock(Mutex_);
  SOCKET s = Next_++;
  Sockets_[s].fd = std::move(fd);
  return s;
}

int TSocketTable::Fd(SOCKET s) {
  std::lock_guard lock(Mutex_);
  auto it = Sockets_.find(s);
  return it == Sockets_.end() ? -1 : it->second.fd.Get();
}

bool TSocketTable::Remove(SOCKET s) {
  TSocketRecord removed;
  {
    std::lock_guard lock(Mutex_);
    auto it = Sockets_.find(s);
    if (it == Sockets_.end()) return false;
    TSocketRecord& r = it->second;
    if (r.queue) r.queue->Watch(r.fd.Get(), s, 0, r.watched);
    removed = std::move(r);
    Sockets_.erase(it);
  }
  return true;  // the descriptor closes as `removed` goes
}

int TSocketTable::Count() {
  std::lock_guard lock(Mutex_);
  return static_cast<int>(Sockets_.size());
}

void TSocketTable::Post(TSocketRecord& r, SOCKET s, long event, int error) {
  if (!(r.mask & event) || r.hwnd == 0) return;
  Windows()->Post(r.hwnd, TQueuedMessage{MSG{r.hwnd, r.message, s,
                                             MakeSelectReply(static_cast<unsigned>(event),
                                                             static_cast<unsigned>(error))},
                                         {}});
}

void TSocketTable::UpdateInterest(TSocketRecord& r, SOCKET s) {
  if (!r.queue) return;
  std::uint32_t events = 0;
  if (r.mask != 0) {
    if (r.connecting || r.writeWanted) events |= EPOLLOUT;
    // A mask without FD_READ and FD_CLOSE (an owner pausing its reading) watches neither the
    // bytes nor the hang-up behind them: both are seen in their order once asked for again.
    if (r.connected && !r.closeReported && (r.mask & (FD_READ | FD_CLOSE))) {
      // While FD_READ is outstanding only the hang-up is watched: the close is reported
      // even when nobody reads what is left.
      events |= EPOLLRDHUP;
      if (r.readEnabled || r.readWatchKept) events |= EPOLLIN;
    }
  }
  r.queue->Watch(r.fd.Get(), s, events, r.watched);
}

void TSocketTable::MarkConnected(TSocketRecord& r, SOCKET s) {
  r.connecting = false;
  r.connected = true;
  r.readEnabled = true;
  Post(r, s, FD_CONNECT, 0);
  Post(r, s, FD_WRITE, 0);
}

bool TSocketTable::Select(SOCKET s, HWND hwnd, UINT message, long mask,
                          std::shared_ptr<TThreadQueue> queue, bool alreadyConnected) {
  std::lock_guard lock(Mutex_);
  auto it = Sockets_.find(s);
  if (it == Sockets_.end()) return false;
  TSocketRecord& r = it->second;
  if (r.queue && r.queue != queue) r.queue->Watch(r.fd.Get(), s, 0, r.watched);
  // Asking for FD_READ again re-enables it: what is readable now is posted, as after a receive.
  const bool readAgain = (mask & FD_READ) && !(r.mask & FD_READ) && r.connected;
  r.hwnd = hwnd;
  r.message = message;
  r.mask = mask;
  if (readAgain) {
    r.readEnabled = true;
    r.readWatchKept = false;
  }
  r.queue = std::move(queue);
  if (alreadyConnected && !r.connected) {
    r.connected = true;
    r.readEnabled = true;
    Post(r, s, FD_WRITE, 0);
  }
  UpdateInterest(r, s);
  return true;
}

void TSocketTable::ConnectStarted(SOCKET s) {
  std::lock_guard lock(Mutex_);
  auto it = Sockets_.find(s);
  if (it == Sockets_.end()) return;
  it->second.connecting = true;
  UpdateInterest(it->second, s);
}

void TSocketTable::ConnectFailedAtOnce(SOCKET s, int error) {
  std::lock_guard lock(Mutex_);
  auto it = Sockets_.find(s);
  if (it == Sockets_.end()) return;
  Post(it->second, s, FD_CONNECT, error);
}

void TSocketTable::ConnectedAtOnce(SOCKET s) {
  std::lock_guard lock(Mutex_);
  auto it = Sockets_.find(s);
  if (it == Sockets_.end()) return;
  MarkConnected(it->second, s);
  UpdateInterest(it->second, s);
}

int TSocketTable::LeftAfterReceive(SOCKET s) {
  std::lock_guard lock(Mutex_);
  auto it = Sockets_.find(s);
  return it == Sockets_.end() ? -1 : it->second.leftAfterReceive;
}

void TSocketTable::Received(SOCKET s, int left) {
  std::lock_guard lock(Mutex_);
  auto it = Sockets_.find(s);
  if (it == Sockets_.end()) return;
  TSocketRecord& r = it->second;
  r.leftAfterReceive = left;
  if (r.connected && !r.readEnabled) {
    r.readEnabled = true;
    r.readWatchKept = false;
    UpdateInterest(r, s);
  }
}

void TSocketTable::SendWouldBlock(SOCKET s) {
  std::lock_guard lock(Mutex_);
  auto it = Sockets_.find(s);
  if (it == Sockets_.end()) return;
  it->second.writeWanted = true;
  UpdateInterest(it->second, s);
}

void TSocketTable::Ready(SOCKET s, std::uint32_t events) {
  std::lock_guard lock(Mutex_);
  auto it = Sockets_.find(s);
  if (it == Sockets_.end()) return;
  TSocketRecord& r = it->second;
  int fd = r.fd.Get();
  if (r.connecting) {
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
      // Readiness alone does not say the connect worked; SO_ERROR does.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err == 0) {
        MarkConnected(r, s);
      } else {
        r.connecting = false;
        Post(r, s, FD_CONNECT, MapErrno(err));
      }
    }
  } else if (r.connected) {
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && r.writeWanted) {
      r.writeWanted = false;
      Post(r, s, FD_WRITE, 0);
    }
    // Without FD_READ and FD_CLOSE in the mask an error or hang-up (reported whatever the
    // interest) waits for them, so that it still comes behind the bytes before it.
    const bool readable =
        (r.mask & (FD_READ | FD_CLOSE)) && (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP));
    if (readable && !r.readEnabled) {
      // FD_READ is still outstanding: stop watching data until the next receive. A hang-up
      // is posted now, behind that FD_READ, with the reset's error if there was one.
      r.readWatchKept = false;
      if ((events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) && !r.closeReported) {
        int err = 0;
        if (events & EPOLLERR) {
          socklen_t len = sizeof err;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = 0;
        }
        r.closeReported = true;
        Post(r, s, FD_CLOSE, err == 0 ? 0 : MapErrno(err));
      }
    } else if (readable && !r.closeReported) {
      // Plain readability means data; only a hang-up or error needs a look at what is
      // left, to tell data still buffered from the end of the stream.
      ssize_t n = 1;
      if (events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) {
        char probe;
        do {
          n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
      }
      if (n > 0) {
        r.readEnabled = false;
        r.readWatchKept = true;
        Post(r, s, FD_READ, 0);
      } else if (n == 0) {
        r.closeReported = true;
        Post(r, s, FD_CLOSE, 0);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        r.closeReported = true;
        Post(r, s, FD_CLOSE, MapErrno(errno));
      }
    }
  }
  UpdateInterest(r, s);
}

void OnSocketReady(SOCKET handle, std::uint32_t events) {
  TSocketTable::Instance().Ready(handle, events);
}

}  // namespace platform::detail
