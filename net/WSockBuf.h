#pragma once
// One block of a socket's send queue: bytes are written at the end and taken from the
// front; the room before the read position is reused only once the block is empty. A lent
// block points at its caller's bytes instead: nothing is written into it, and it is not
// reused.

#include <cstdint>
#include <memory>

class TBuffer {
 public:
  // A size of 0 or less gives the default block of 1514 bytes.
  explicit TBuffer(std::int32_t Size);
  // A block of Size bytes at Storage, inside Slab, which the block keeps alive.
  TBuffer(std::shared_ptr<char[]> Slab, char* Storage, std::int32_t Size);
  // A lent block: Count bytes at Data, which the caller keeps in place and unchanged while
  // the block holds them.
  static TBuffer Lent(const char* Data, std::int32_t Count);
  // Moved, never copied: a copy would write into the same bytes.
  TBuffer(TBuffer&&) noexcept = default;
  TBuffer& operator=(TBuffer&&) noexcept = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Copies as much of Data as fits behind the written bytes; returns the count copied (0
  // for a lent block).
  std::int32_t Append(const void* Data, std::int32_t Count);
  // A lent block takes Count more bytes when they start where its own end: true then.
  bool ExtendLent(const char* Data, std::int32_t Count);
  // The bytes not yet taken out, or nullptr with Count 0 when there are none.
  const char* Pending(std::int32_t& Count) const;
  // Takes up to Count bytes out; returns the count taken. An emptied block starts over,
  // unless it is lent.
  std::int32_t Consume(std::int32_t Count);

  bool IsLent() const { return Lent_; }

  std::int32_t Capacity() const { return Capacity_; }
  std::int32_t WriteIndex() const { return WriteIndex_; }
  std::int32_t ReadIndex() const { return ReadIndex_; }

 private:
  std::int32_t Capacity_;
  std::shared_ptr<char[]> Slab_;
  char* Storage_;
  std::int32_t WriteIndex_ = 0;
  std::int32_t ReadIndex_ = 0;
  bool Lent_ = false;
};
