#pragma once
// Owns one file descriptor and closes it exactly once: the one owner of a descriptor in the
// program.

#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1);
  // Closes now and tells whether close reported an error (errno then says which), for a file
  // whose last writes are only known to have landed once it is closed. An interrupted close
  // counts as done: the descriptor is gone either way.
  bool Close();

 private:
  int fd_ = -1;
};

}  // namespace platform
