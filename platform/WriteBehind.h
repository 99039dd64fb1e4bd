#pragma once
// A stream whose bytes a thread of its own writes to the stream under it, in order, so that the
// writer never waits for the device (a disk that holds writers back while it catches up with
// its cache). What is not written yet waits in memory: the writer looks at Backlog() and stops
// producing while it is high, and may ask for a notice once it has come down.
//
// The first write the stream under it refuses (takes fewer bytes) ends the writing: what waits
// and what comes after is dropped, every later Write returns 0 and Flush throws EStreamError
// ("Stream write error"), as TBufferedStream does; the stream under it keeps its own account of
// the failure. While this object lives that stream is used by its thread only: look at it after
// Flush or after destruction.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Stream.h"

namespace platform {

class TWriteBehind : public TStream {
 public:
  // The size of the writes the stream under it sees (the last one may be shorter).
  static constexpr std::int64_t kDefaultBlockSize = 32 * 1024;

  explicit TWriteBehind(TStream& inner, std::int64_t blockSize = kDefaultBlockSize);
  // Writes what waits, then ends the thread and joins it. A failure is not reported: Flush
  // first.
  ~TWriteBehind() override;

  // Not readable: throws EStreamError.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Takes all the bytes (copied) at once, or none once writing has failed.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Only tells the position (the bytes taken so far), as Size() asks it.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Waits until every byte taken has been written, then flushes the stream under it. Throws
  // EStreamError when writing failed.
  void Flush() override;

  // Hands the bytes of an unfinished block to the thread now rather than when it fills.
  void Submit();
  // Bytes taken and not written yet.
  std::int64_t Backlog() const;
  bool Failed() const;
  // Arms a notice that runs once, on the writer's thread, as soon as at most `level` bytes
  // handed to the thread are left to write or writing has failed. False, and nothing armed,
  // when that is so already. Arming again replaces a notice that has not run; Disarm drops it.
  // The notice must not call back into this object.
  bool NotifyWhenBelow(std::int64_t level, std::function<void()> notice);
  void Disarm();

 private:
  void Run();
  bool NoticeDue() const;  // with Lock_ held

  TStream& Inner_;
  const std::int64_t BlockSize_;
  // The unfinished block, the caller's alone.
  std::vector<char> Current_;
  std::int64_t Taken_ = 0;

  mutable std::mutex Lock_;
  std::condition_variable Work_;     // the thread: a block or the end
  std::condition_variable Drained_;  // Flush: nothing left to write
  std::deque<std::vector<char>> Queue_;
  std::vector<std::vector<char>> Spare_;
  std::int64_t Queued_ = 0;  // handed to the thread, not written yet (the block in hand too)
  bool Failed_ = false;
  bool Stopping_ = false;
  std::function<void()> Notice_;
  std::int64_t NoticeLevel_ = 0;

  std::thread Thread_;
};

}  // namespace platform
