/*
 * Carries a stream's reads, writes and seeks over to POSIX calls on one file descriptor. The
 * constructor opens the file and refuses directories, so a constructed object starts with an open
 * descriptor. Reads and writes loop towards the full count, since one system call may move less,
 * and both advance the position that seeking sets. Opening, reading and seeking report failure by
 * throwing EStreamError, while writing reports it through a short count.
 */
#include "platform/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform {
namespace {

// One system call moves at most this much, well below what read/write may return.
constexpr std::int64_t MaxTransfer = std::int64_t{1} << 30;

std::string Reason(int error) {
  return std::generic_category().message(error);
}

int OpenRetrying(const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FileName_(fileName) {
  const bool creating = mode == TFileMode::Create;
  // O_CLOEXEC keeps the descriptor out of programs this process executes, and O_NOCTTY keeps a
  // terminal opened by name from becoming the controlling terminal.
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case TFileMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::OpenRead:
      // Non-blocking only for the open itself, so a FIFO without a writer cannot hang us here.
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case TFileMode::OpenReadWrite: flags |= O_RDWR | O_NONBLOCK; break;
  }
  const std::string prefix = creating ? "Cannot create file " : "Cannot open file ";
  Handle_.Reset(OpenRetrying(fileName.c_str(), flags, 0666));
  if (!Handle_.Valid()) throw EStreamError(prefix + fileName + ". " + Reason(errno));

  struct stat info {};
  int error = 0;
  if (::fstat(Handle_.Get(), &info) != 0) {
    // Saved here because closing the descriptor below may overwrite errno before the message is
    // built.
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    // A read-only open of a directory succeeds, so it has to be turned away by its type.
    error = EISDIR;
  } else if ((flags & O_NONBLOCK) != 0 &&
             ::fcntl(Handle_.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error != 0) {
    Handle_.Reset();
    throw EStreamError(prefix + fileName + ". " + Reason(error));
  }
}

TFileStream::~TFileStream() = default;

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  auto* out = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(Handle_.Get(), out + done, std::min(count - done, MaxTransfer));
    if (got > 0) {
      done += got;
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      // Hand over what arrived; the error comes back on the next call.
      if (done > 0) break;
      throw EStreamError("Cannot read file " + FileName_ + ". " + Reason(errno));
    }
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  const auto* in = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(Handle_.Get(), in + done, std::min(count - done, MaxTransfer));
    if (put > 0) {
      done += put;
    } else if (put == 0 || errno != EINTR) {
      break;  // the short count tells the caller
    }
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == TSeekOrigin::Current) whence = SEEK_CUR;
  if (origin == TSeekOrigin::End) whence = SEEK_END;
  // The offset may be negative for Current and End: with End, -10 on a 100-byte file gives
  // position 90.
  const off_t position = ::lseek(Handle_.Get(), static_cast<off_t>(offset), whence);
  if (position < 0) {
    throw EStreamError("Cannot seek in file " + FileName_ + ". " + Reason(errno));
  }
  return position;
}

}  // namespace platform
