#include "platform/ThreadQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace platform::detail {

namespace {
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};
constexpr std::uint64_t kTimerTag = ~std::uint64_t{0} - 1;
// Readiness is polled at least this often while messages keep arriving, so that a busy
// queue cannot hold network events back indefinitely.
constexpr unsigned kTakesBetweenPolls = 8;
// The queue whose readiness this thread is turning into messages right now: posts to it
// need no wake-up, since its owner takes them next.
thread_local const TThreadQueue* t_polling = nullptr;
}  // namespace

TThreadQueue::TThreadQueue()
    : Epoll_(::epoll_create1(EPOLL_CLOEXEC)), Wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!Epoll_.Valid() || !Wake_.Valid()) throw std::runtime_error("Cannot create message queue");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  if (::epoll_ctl(Epoll_.Get(), EPOLL_CTL_ADD, Wake_.Get(), &ev) != 0)
    throw std::runtime_error("Cannot create message queue");
}

void TThreadQueue::Post(TQueuedMessage m) {
  bool wasEmpty;
  {
    std::lock_guard lock(Mutex_);
    wasEmpty = Queue_.empty();
    Queue_.push_back(std::move(m));
  }
  if (wasEmpty && t_polling != this && !WakeSet_.exchange(true)) {
    std::uint64_t one = 1;
    // The counter cannot overflow in practice; a failed write only means it is already set.
    [[maybe_unused]] ssize_t n = ::write(Wake_.Get(), &one, sizeof one);
  }
}

bool TThreadQueue::HasMessages() {
  std::lock_guard lock(Mutex_);
  return !Queue_.empty();
}

void TThreadQueue::DrainWake(bool force) {
  if (!force && !WakeSet_.load()) return;
  std::uint64_t value;
  while (::read(Wake_.Get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
  // Cleared after the read: a post in between finds it still set and skips its write, but
  // its message is already queued, and every drain is followed by a look at the queue.
  WakeSet_.store(false);
}

void TThreadQueue::PollReadiness(int timeoutMs) {
  epoll_event events[32];
  int n;
  do {
    n = ::epoll_wait(Epoll_.Get(), events, 32, timeoutMs);
  } while (n < 0 && errno == EINTR);
  const TThreadQueue* outer = t_polling;
  t_polling = this;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag) {
      DrainWake(true);
    } else if (events[i].data.u64 == kTimerTag) {
      Timers_->Expire(*this);
    } else {
      OnSocketReady(static_cast<SOCKET>(events[i].data.u64), events[i].events);
    }
  }
  t_polling = outer;
}

bool TThreadQueue::Take(MSG& out) {
  for (;;) {
    bool empty = !HasMessages();
    if (empty || ++TakesSincePoll_ >= kTakesBetweenPolls) {
      TakesSincePoll_ = 0;
      // Drain the wake counter before looking at the queue, so a post that races with
      // this take leaves the counter set and the queue's descriptor readable.
      if (empty) DrainWake(false);
      PollReadiness(0);
    }
    TQueuedMessage m;
    {
      std::lock_guard lock(Mutex_);
      if (Queue_.empty()) return false;
      m = std::move(Queue_.front());
      Queue_.pop_front();
    }
    if (m.prepare && !m.prepare(m.msg)) continue;
    out = m.msg;
    return true;
  }
}

bool TThreadQueue::Wait(int timeoutMs) {
  if (HasMessages()) return true;
  // Returns at once when something is already ready.
  PollReadiness(timeoutMs);
  if (timeoutMs < 0) {
    // Woken by something that produced no message (a drained wake): keep blocking.
    while (!HasMessages()) PollReadiness(-1);
  }
  return HasMessages();
}

void TThreadQueue::Watch(int fd, SOCKET handle, std::uint32_t events, std::uint32_t& current) {
  if (events == current) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = handle;
  if (events == 0) {
    // Removed rather than masked: epoll reports errors and hang-ups even for an empty
    // interest set, which would wake the thread for nothing, over and over.
    ::epoll_ctl(Epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  } else if (current == 0) {
    ::epoll_ctl(Epoll_.Get(), EPOLL_CTL_ADD, fd, &ev);
  } else {
    ::epoll_ctl(Epoll_.Get(), EPOLL_CTL_MOD, fd, &ev);
  }
  current = events;
}

TTimerSet& TThreadQueue::Timers() {
  if (!Timers_) {
    auto timers = std::make_unique<TTimerSet>();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kTimerTag;
    if (::epoll_ctl(Epoll_.Get(), EPOLL_CTL_ADD, timers->Fd(), &ev) != 0)
      throw std::runtime_error("Cannot create timer");
    Timers_ = std::move(timers);
  }
  return *Timers_;
}

std::shared_ptr<TThreadQueue> CurrentQueue() {
  thread_local std::shared_ptr<TThreadQueue> queue = std::make_shared<TThreadQueue>();
  return queue;
}

}  // namespace platform::detail
