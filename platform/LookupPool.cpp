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

bool LookupPool::Submit(std::uint64_t key, std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  state_->jobs.push_back(Job{key, std::move(job)});
  // Idle threads not yet woken still count as idle: one thread more is needed only when
  // the waiting jobs outnumber them.
  if (static_cast<int>(state_->jobs.size()) <= state_->idle || state_->threads >= kLookupThreads) {
    state_->ready.notify_one();
    return true;
  }
  ++state_->threads;
  try {
    std::thread(&LookupPool::Work, state_).detach();
  } catch (const std::system_error&) {
    --state_->threads;
    if (state_->threads > 0) return true;  // a running thread will take it
    state_->jobs.pop_back();
    return false;
  }
  return true;
}

bool LookupPool::Withdraw(std::uint64_t key) {
  std::lock_guard lock(state_->mutex);
  auto it = std::find_if(state_->jobs.begin(), state_->jobs.end(),
                         [key](const Job& job) { return job.key == key; });
  if (it == state_->jobs.end()) return false;
  state_->jobs.erase(it);
  return true;
}

int LookupPool::Threads() {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

void LookupPool::Work(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->ready.wait(lock, [&] { return !state->jobs.empty(); });
    --state->idle;
    Job job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job.run();
    job.run = nullptr;  // whatever it captured goes before the next wait
    lock.lock();
  }
}

LookupPool& Lookups() {
  // A thread still in the resolver at exit keeps the shared state alive by itself.
  static LookupPool pool;
  return pool;
}

}  // namespace detail
}  // namespace platform
