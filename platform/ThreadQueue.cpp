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
thread_local const ThreadQueue* t_polling = nullptr;
}  // namespace

ThreadQueue::ThreadQueue()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_.Valid() || !wake_.Valid()) throw std::runtime_error("Cannot create message queue");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &ev) != 0)
    throw std::runtime_error("Cannot create message queue");
}

void ThreadQueue::Post(QueuedMessage m) {
  bool wasEmpty;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(m));
  }
  if (wasEmpty && t_polling != this && !wakeSet_.exchange(true)) {
    std::uint64_t one = 1;
    // The counter cannot overflow in practice; a failed write only means it is already set.
    [[maybe_unused]] ssize_t n = ::write(wake_.Get(), &one, sizeof one);
  }
}

bool ThreadQueue::HasMessages() {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

void ThreadQueue::DrainWake(bool force) {
  if (!force && !wakeSet_.load()) return;
  std::uint64_t value;
  while (::read(wake_.Get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
  // Cleared after the read: a post in between finds it still set and skips its write, but
  // its message is already queued, and every drain is followed by a look at the queue.
  wakeSet_.store(false);
}

void ThreadQueue::PollReadiness(int timeoutMs) {
  epoll_event events[32];
  int n;
  do {
    n = ::epoll_wait(epoll_.Get(), events, 32, timeoutMs);
  } while (n < 0 && errno == EINTR);
  const ThreadQueue* outer = t_polling;
  t_polling = this;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag) {
      DrainWake(true);
    } else if (events[i].data.u64 == kTimerTag) {
      timers_->Expire(*this);
    } else {
      OnSocketReady(static_cast<SOCKET>(events[i].data.u64), events[i].events);
    }
  }
  t_polling = outer;
}

bool ThreadQueue::Take(MSG& out) {
  for (;;) {
    bool empty = !HasMessages();
    if (empty || ++takesSincePoll_ >= kTakesBetweenPolls) {
      takesSincePoll_ = 0;
      // Drain the wake counter before looking at the queue, so a post that races with
      // this take leaves the counter set and the queue's descriptor readable.
      if (empty) DrainWake(false);
      PollReadiness(0);
    }
    QueuedMessage m;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return false;
      m = std::move(queue_.front());
      queue_.pop_front();
    }
    if (m.prepare && !m.prepare(m.msg)) continue;
    out = m.msg;
    return true;
  }
}

bool ThreadQueue::Wait(int timeoutMs) {
  if (HasMessages()) return true;
  // Returns at once when something is already ready.
  PollReadiness(timeoutMs);
  if (timeoutMs < 0) {
    // Woken by something that produced no message (a drained wake): keep blocking.
    while (!HasMessages()) PollReadiness(-1);
  }
  return HasMessages();
}

void ThreadQueue::Watch(int fd, SOCKET handle, std::uint32_t events, std::uint32_t& current) {
  if (events == current) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = handle;
  if (events == 0) {
    // Removed rather than masked: epoll reports errors and hang-ups even for an empty
    // interest set, which would wake the thread for nothing, over and over.
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  } else if (current == 0) {
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev);
  } else {
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &ev);
  }
  current = events;
}

TimerSet& ThreadQueue::Timers() {
  if (!timers_) {
    auto timers = std::make_unique<TimerSet>();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kTimerTag;
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, timers->Fd(), &ev) != 0)
      throw std::runtime_error("Cannot create timer");
    timers_ = std::move(timers);
  }
  return *timers_;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  thread_local std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
  return queue;
}

}  // namespace platform::detail
