/*
 * Collects the caller's bytes into blocks and passes them through a locked queue to one thread,
 * which writes them in order. Write, Submit, Flush and Seek use Current_ and Taken_ without the
 * lock, so they belong to one calling thread; the queue, the counters and the notice are shared
 * under Lock_. Written blocks return through Spare_ to be filled again. A failure sticks: later
 * blocks are dropped but still counted off, so that Flush can finish waiting and throw.
 */
#include "platform/WriteBehind.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {
namespace {

// Blocks spared for reuse: enough for the thread to fall behind a little without the allocator.
constexpr std::size_t kSpareBlocks = 8;

// Signals go to the threads that wait for them (an interrupt ends a transfer), never here.
class TSignalsBlocked {
 public:
  // A new thread inherits the mask of the one that creates it, so blocking here covers the thread
  // from its first instruction; the destructor gives the creator its old mask back.
  TSignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &Previous_);
  }
  ~TSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &Previous_, nullptr); }
  TSignalsBlocked(const TSignalsBlocked&) = delete;
  TSignalsBlocked& operator=(const TSignalsBlocked&) = delete;

 private:
  sigset_t Previous_{};
};

}  // namespace

TWriteBehind::TWriteBehind(TStream& inner, std::int64_t blockSize)
    : Inner_(inner), BlockSize_(std::max<std::int64_t>(blockSize, 1)) {
  Current_.reserve(static_cast<std::size_t>(BlockSize_));
  const TSignalsBlocked blocked;  // the thread starts with every signal blocked
  Thread_ = std::thread([this] { Run(); });
}

TWriteBehind::~TWriteBehind() {
  Submit();
  {
    const std::lock_guard lock(Lock_);
    Stopping_ = true;
    // A notice still armed is dropped, so it is not started by the blocks written during
    // destruction.
    Notice_ = nullptr;
  }
  Work_.notify_one();
  // The thread empties the queue before it ends, so the stream under it must still exist here.
  Thread_.join();
}

std::int64_t TWriteBehind::Read(void*, std::int64_t) {
  throw EStreamError("Stream read error");
}

std::int64_t TWriteBehind::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (Failed()) return 0;
  const auto* in = static_cast<const char*>(buffer);
  std::int64_t left = count;
  while (left > 0) {
    // With blocks of 32768 bytes, 70000 bytes written into an empty block submit two full ones and
    // leave 4464 in Current_.
    const std::int64_t room = BlockSize_ - static_cast<std::int64_t>(Current_.size());
    const std::int64_t n = std::min(room, left);
    Current_.insert(Current_.end(), in, in + n);
    in += n;
    left -= n;
    if (static_cast<std::int64_t>(Current_.size()) == BlockSize_) Submit();
  }
  Taken_ += count;
  return count;
}

std::int64_t TWriteBehind::Seek(std::int64_t offset, TSeekOrigin origin) {
  // Asking for the current place or the end moves nothing; the answer counts bytes taken, even
  // those still waiting.
  if ((origin == TSeekOrigin::Beginning && offset == Taken_) || offset == 0) return Taken_;
  throw EStreamError("Cannot seek in a stream written behind. " +
                     std::generic_category().message(ESPIPE));
}

void TWriteBehind::Submit() {
  if (Current_.empty()) return;
  {
    const std::lock_guard lock(Lock_);
    Queued_ += static_cast<std::int64_t>(Current_.size());
    Queue_.push_back(std::move(Current_));
    if (!Spare_.empty()) {
      Current_ = std::move(Spare_.back());
      Spare_.pop_back();
    } else {
      Current_ = std::vector<char>();
    }
  }
  // A spare block comes back with its old bytes in it; clearing keeps its capacity.
  Current_.clear();
  Current_.reserve(static_cast<std::size_t>(BlockSize_));
  Work_.notify_one();
}

void TWriteBehind::Flush() {
  Submit();
  {
    std::unique_lock lock(Lock_);
    Drained_.wait(lock, [this] { return Queued_ == 0; });
    if (Failed_) throw EStreamError("Stream write error");
  }
  Inner_.Flush();
}

std::int64_t TWriteBehind::Backlog() const {
  const std::lock_guard lock(Lock_);
  return Queued_ + static_cast<std::int64_t>(Current_.size());
}

bool TWriteBehind::Failed() const {
  const std::lock_guard lock(Lock_);
  return Failed_;
}

bool TWriteBehind::NotifyWhenBelow(std::int64_t level, std::function<void()> notice) {
  const std::lock_guard lock(Lock_);
  Notice_ = nullptr;
  NoticeLevel_ = level;
  // Tested under the same lock that arms the notice, so the thread cannot pass the level unnoticed
  // in between. With level 65536 and 98304 bytes queued, it runs after the next block of 32768.
  if (NoticeDue()) return false;
  Notice_ = std::move(notice);
  return true;
}

void TWriteBehind::Disarm() {
  const std::lock_guard lock(Lock_);
  Notice_ = nullptr;
}

bool TWriteBehind::NoticeDue() const {
  return Failed_ || Queued_ <= NoticeLevel_;
}

void TWriteBehind::Run() {
  std::unique_lock lock(Lock_);
  for (;;) {
    Work_.wait(lock, [this] { return !Queue_.empty() || Stopping_; });
    // Stopping_ alone does not end the thread: blocks still queued are taken first.
    if (Queue_.empty()) return;
    std::vector<char> block = std::move(Queue_.front());
    Queue_.pop_front();
    const auto size = static_cast<std::int64_t>(block.size());
    const bool skip = Failed_;
    lock.unlock();
    bool written = skip;
    if (!skip) {
      try {
        written = Inner_.Write(block.data(), size) == size;
      } catch (const std::exception&) {
        // An exception that left the thread's function would end the program, so it becomes a
        // failure like a short write.
        written = false;
      }
    }
    lock.lock();
    if (!written) Failed_ = true;
    Queued_ -= size;
    if (Spare_.size() < kSpareBlocks) Spare_.push_back(std::move(block));
    if (Notice_ && NoticeDue()) {
      // Moved out first so that it runs once, and called unlocked so that the caller can go on
      // queuing blocks.
      const std::function<void()> notice = std::move(Notice_);
      Notice_ = nullptr;
      lock.unlock();
      notice();
      lock.lock();
    }
    if (Queued_ == 0) Drained_.notify_all();
  }
}

}  // namespace platform
