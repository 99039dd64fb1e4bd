#pragma once
// Internal to the platform layer: the per-thread queue behind MessageQueue.h.

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/TimerSet.h"
#include "platform/UniqueFd.h"
#include "platform/WinTypes.h"

namespace platform::detail {

struct TQueuedMessage {
  MSG msg;
  // Runs on the queue's thread just before the message is handed out; returning false
  // drops the message (a cancelled lookup's reply, for instance).
  std::function<bool(MSG&)> prepare;
};

class TThreadQueue {
 public:
  TThreadQueue();
  TThreadQueue(const TThreadQueue&) = delete;
  TThreadQueue& operator=(const TThreadQueue&) = delete;

  void Post(TQueuedMessage m);  // any thread
  bool Take(MSG& out);          // owner thread
  bool Wait(int timeoutMs);     // owner thread
  int Fd() const { return Epoll_.Get(); }

  // Socket readiness: the descriptor is watched for `events` (0: not watched) and
  // reported to the notification emulation under the socket's handle.
  void Watch(int fd, SOCKET handle, std::uint32_t events, std::uint32_t& current);

  // The thread's timers (owner thread), created with the first one.
  TTimerSet& Timers();

 private:
  void PollReadiness(int timeoutMs);
  // Unless forced (the descriptor was found readable), a counter known to be clear is not
  // read.
  void DrainWake(bool force);
  bool HasMessages();

  TUniqueFd Epoll_;
  TUniqueFd Wake_;
  // The wake counter has been written since it was last drained: it is readable already, and
  // a further write would only cost a system call.
  std::atomic<bool> WakeSet_{false};
  std::mutex Mutex_;
  std::deque<TQueuedMessage> Queue_;
  unsigned TakesSincePoll_ = 0;
  std::unique_ptr<TTimerSet> Timers_;
};

// The calling thread's queue, created on first use.
std::shared_ptr<TThreadQueue> CurrentQueue();
// Posts with a preparation step; false when the window does not exist.
bool PostPrepared(HWND hwnd, MSG msg, std::function<bool(MSG&)> prepare);
// Called by the queue for every readiness report of a watched socket.
void OnSocketReady(SOCKET handle, std::uint32_t events);

}  // namespace platform::detail
