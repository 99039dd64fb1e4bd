#pragma once
// Owns one file descriptor and closes it exactly once: the one owner of a descriptor in the
// program.

#include <utility>

namespace platform {

class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) : Fd_(fd) {}
  TUniqueFd(TUniqueFd&& o) noexcept : Fd_(std::exchange(o.Fd_, -1)) {}
  TUniqueFd& operator=(TUniqueFd&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.Fd_, -1));
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  ~TUniqueFd() { Reset(); }

  int Get() const { return Fd_; }
  bool Valid() const { return Fd_ >= 0; }
  int Release() { return std::exchange(Fd_, -1); }
  void Reset(int fd = -1);
  // Closes now and tells whether close reported an error (errno then says which), for a file
  // whose last writes are only known to have landed once it is closed. An interrupted close
  // counts as done: the descriptor is gone either way.
  bool Close();

 private:
  int Fd_ = -1;
};

}  // namespace platform
