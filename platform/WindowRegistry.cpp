#include "platform/WindowRegistry.h"

namespace platform::detail {

HWND WindowRegistry::Add(std::shared_ptr<ThreadQueue> queue, SharedProc proc) {
  std::lock_guard lock(mutex_);
  HWND h = next_++;
  windows_.emplace(h, Entry{std::move(queue), std::move(proc)});
  return h;
}

bool WindowRegistry::Remove(HWND hwnd) {
  std::lock_guard lock(mutex_);
  return windows_.erase(hwnd) > 0;
}

bool WindowRegistry::Exists(HWND hwnd) {
  std::lock_guard lock(mutex_);
  return windows_.count(hwnd) > 0;
}

SharedProc WindowRegistry::ProcOf(HWND hwnd) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.proc;
}

std::shared_ptr<ThreadQueue> WindowRegistry::QueueOf(HWND hwnd) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.queue;
}

bool WindowRegistry::Post(HWND hwnd, QueuedMessage m) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return false;
    queue = it->second.queue;
  }
  queue->Post(std::move(m));
  return true;
}

std::shared_ptr<WindowRegistry> Windows() {
  static const std::shared_ptr<WindowRegistry> registry = std::make_shared<WindowRegistry>();
  return registry;
}

}  // namespace platform::detail
