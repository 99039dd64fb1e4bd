#include "platform/LookupPool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace platform {

namespace {
std::atomic<BlockingResolver> g_resolver{&::getaddrinfo};
}  // namespace

BlockingResolver SetBlockingResolver(BlockingResolver resolver) {
  return g_resolver.exchange(resolver ? resolver : &::getaddrinfo);
}

int LookupThreadCount() {
  return detail::Lookups().Threads();
}

namespace detail {

BlockingResolver CurrentBlockingResolver() {
  return g_resolver.load();
}

bool TLookupPool::Submit(std::uint64_t key, std::function<void()> job) {
  std::unique_lock lock(State_->mutex);
  State_->jobs.push_back(TJob{key, std::move(job)});
  // Idle threads not yet woken still count as idle: one thread more is needed only when
  // the waiting jobs outnumber them.
  if (static_cast<int>(State_->jobs.size()) <= State_->idle || State_->threads >= kLookupThreads) {
    State_->ready.notify_one();
    return true;
  }
  ++State_->threads;
  try {
    std::thread(&TLookupPool::Work, State_).detach();
  } catch (const std::system_error&) {
    --State_->threads;
    if (State_->threads > 0) return true;  // a running thread will take it
    State_->jobs.pop_back();
    return false;
  }
  return true;
}

bool TLookupPool::Withdraw(std::uint64_t key) {
  std::lock_guard lock(State_->mutex);
  auto it = std::find_if(State_->jobs.begin(), State_->jobs.end(),
                         [key](const TJob& job) { return job.key == key; });
  if (it == State_->jobs.end()) return false;
  State_->jobs.erase(it);
  return true;
}

int TLookupPool::Threads() {
  std::lock_guard lock(State_->mutex);
  return State_->threads;
}

void TLookupPool::Work(std::shared_ptr<TState> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->ready.wait(lock, [&] { return !state->jobs.empty(); });
    --state->idle;
    TJob job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job.run();
    job.run = nullptr;  // whatever it captured goes before the next wait
    lock.lock();
  }
}

TLookupPool& Lookups() {
  // A thread still in the resolver at exit keeps the shared state alive by itself.
  static TLookupPool pool;
  return pool;
}

}  // namespace detail
}  // namespace platform
