#pragma once
// Bytes taken from the system ahead of the owner's reads: one large receive serves several
// small reads, which then cost a copy instead of a system call each, or nothing when the
// reader takes them where they lie (Lend). Off (size 0) unless the owner asks for it.

#include <cstdint>
#include <memory>

namespace net {
class TReadAhead;
}  // namespace net

// Received bytes handed out where the read-ahead holds them. The memory stays as it is for
// as long as this object lives: a receive meanwhile fills a fresh buffer instead, and the
// socket's end does not free it.
class TReceivedRun {
 public:
  const char* Data() const { return Data_; }
  std::int32_t Size() const { return Size_; }

 private:
  friend class net::TReadAhead;
  std::shared_ptr<const char[]> Keep_;
  const char* Data_ = nullptr;
  std::int32_t Size_ = 0;
};

namespace net {

class TReadAhead {
 public:
  static constexpr std::int32_t kMaxSize = 1024 * 1024;

  std::int32_t Size() const { return Size_; }
  // 0 turns it off; bytes already held are still served first.
  void SetSize(std::int32_t Bytes);
  // Whether a read of Count bytes should go through the buffer (it is smaller).
  bool Wanted(std::int32_t Count) const { return Count > 0 && Count < Size_; }

  bool Holds() const { return Pos_ < Len_; }
  std::int32_t Held() const { return Len_ - Pos_; }
  // Room for one receive of Size() bytes; Filled tells how many came. Never memory that a
  // TReceivedRun still holds.
  char* Room();
  void Filled(std::int32_t Count, bool Whole);
  // Copies up to Count held bytes out; returns how many.
  std::int32_t Take(void* Buffer, std::int32_t Count);
  // Hands up to Count held bytes out where they lie, as Take would have copied them.
  std::int32_t Lend(TReceivedRun& Run, std::int32_t Count);
  // The last read emptied the buffer that a receive had filled whole: the system may
  // hold more, as after a read that filled the reader's buffer.
  bool EmptiedWhole() const { return !Holds() && Whole_; }
  // The connection ended: what it held is gone with it.
  void Clear();

 private:
  std::shared_ptr<char[]> Buffer_;
  std::int32_t Capacity_ = 0;
  std::int32_t Size_ = 0;
  std::int32_t Pos_ = 0;
  std::int32_t Len_ = 0;
  bool Whole_ = false;
};

}  // namespace net
