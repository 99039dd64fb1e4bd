#pragma once

#include <cstdint>
#include <vector>

#include "platform/Stream.h"

namespace platform {

// A stream over another one that moves its bytes in large blocks: writes are gathered and
// reach the inner stream a block at a time (a write of a block or more, once the block is
// empty, goes on from the caller's memory in one write), and reads take a block ahead. While
// this object lives, the inner stream is used through it only.
//
// A block that the inner stream refuses makes the Write or Flush that sent it fail, and every
// later Write and Flush: bytes once refused are not tried again. Flush before looking at the
// inner stream's outcome; the destructor writes what is left but cannot report a failure.
class TBufferedStream : public TStream {
 public:
  static constexpr std::int64_t kDefaultBlockSize = 128 * 1024;
  // For a file that is written: 32 KiB, the largest piece the system keeps ready per processor.
  // Writes that start on larger boundaries of the file let it build the file's cache out of
  // larger pieces of free memory, which a virtual machine that hands free memory back to its
  // host must often fetch back first: a large download is slower and far less even with them.
  // Runs that go straight through start wherever the bytes before them ended.
  static constexpr std::int64_t kWriteBlockSize = 32 * 1024;

  explicit TBufferedStream(TStream& inner, std::int64_t blockSize = kDefaultBlockSize);
  ~TBufferedStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void Flush() override;

 private:
  enum class TMode { Idle, Writing, Reading };

  // Writes the held bytes; false when the inner stream took fewer.
  bool WriteHeld();
  // Ends what the buffer is used for, so that the inner stream stands at Position_.
  void Settle();

  TStream& Inner_;
  const std::int64_t BlockSize_;
  std::vector<char> Block_;
  TMode Mode_ = TMode::Idle;
  std::int64_t Held_ = 0;  // bytes in Block_: to write, or read ahead
  std::int64_t Next_ = 0;  // reading: the first byte of Block_ not handed out yet
  std::int64_t Position_ = 0;
  bool WriteFailed_ = false;
};

}  // namespace platform
