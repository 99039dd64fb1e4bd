/*
 * Maps each window handle to the queue its messages go to and to its procedure, all under one
 * mutex. Lookups hand out shared pointers, so a result stays usable after the window is removed.
 */
#include "platform/WindowRegistry.h"

namespace platform::detail {

HWND TWindowRegistry::Add(std::shared_ptr<TThreadQueue> queue, SharedProc proc) {
  std::lock_guard lock(Mutex_);
  // Handles count up from 1: 0 keeps its meaning of no window, and a removed handle is not given
  // out again.
  HWND h = Next_++;
  Windows_.emplace(h, TEntry{std::move(queue), std::move(proc)});
  return h;
}

bool TWindowRegistry::Remove(HWND hwnd) {
  std::lock_guard lock(Mutex_);
  return Windows_.erase(hwnd) > 0;
}

bool TWindowRegistry::Exists(HWND hwnd) {
  std::lock_guard lock(Mutex_);
  return Windows_.count(hwnd) > 0;
}

SharedProc TWindowRegistry::ProcOf(HWND hwnd) {
  std::lock_guard lock(Mutex_);
  auto it = Windows_.find(hwnd);
  return it == Windows_.end() ? nullptr : it->second.proc;
}

std::shared_ptr<TThreadQueue> TWindowRegistry::QueueOf(HWND hwnd) {
  std::lock_guard lock(Mutex_);
  auto it = Windows_.find(hwnd);
  return it == Windows_.end() ? nullptr : it->second.queue;
}

bool TWindowRegistry::Post(HWND hwnd, TQueuedMessage m) {
  std::shared_ptr<TThreadQueue> queue;
  {
    // Locked for the lookup only: the shared pointer keeps the queue alive if the window is
    // removed before the message is posted.
    std::lock_guard lock(Mutex_);
    auto it = Windows_.find(hwnd);
    if (it == Windows_.end()) return false;
    queue = it->second.queue;
  }
  queue->Post(std::move(m));
  return true;
}

std::shared_ptr<TWindowRegistry> Windows() {
  static const std::shared_ptr<TWindowRegistry> registry = std::make_shared<TWindowRegistry>();
  return registry;
}

}  // namespace platform::detail
