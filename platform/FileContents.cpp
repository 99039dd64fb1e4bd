#include "platform/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

// Closes the descriptor when the scope ends.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : Fd_(fd) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  int Get() const { return Fd_; }
  // Closes now, so that a failing close can be reported.
  int Close() {
    const int result = ::close(Fd_);
    Fd_ = -1;
    return result;
  }

 private:
  int Fd_;
};

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put > 0) {
      data.remove_prefix(static_cast<std::size_t>(put));
    } else if (put == 0 || errno != EINTR) {
      if (put == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

bool SyncRetrying(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// The file a path finally names: a symbolic link is replaced by its target's path.
std::string ResolveLink(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

std::error_code ReadFileContents(const std::string& path, std::string& contents) {
  contents.clear();
  TDescriptor file(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0) return LastError();
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
    if (got > 0) {
      contents.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return {};
    } else if (errno != EINTR) {
      const std::error_code error = LastError();
      contents.clear();
      return error;
    }
  }
}

std::error_code ReplaceFileContents(const std::string& path, std::string_view contents) {
  const std::string target = ResolveLink(path);

  mode_t mode = 0600;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    // rename would replace a file that its mode forbids us to write; honour the mode instead.
    if (::access(target.c_str(), W_OK) != 0) return LastError();
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    return LastError();
  }

  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // A hidden name in the same directory, so that rename stays on one file system.
  std::string pattern = directory + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');

  int fd;
  do {
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  TDescriptor file(fd);

  bool ok =
      WriteAll(file.Get(), contents) && ::fchmod(file.Get(), mode) == 0 && SyncRetrying(file.Get());
  std::error_code error = ok ? std::error_code{} : LastError();
  if (ok && file.Close() != 0 && errno != EINTR) {
    ok = false;
    error = LastError();
  }
  if (ok && ::rename(temporary.data(), target.c_str()) != 0) {
    ok = false;
    error = LastError();
  }
  if (!ok) {
    ::unlink(temporary.data());
    return error;
  }

  // Make the rename itself durable; the new contents are in place whether or not this succeeds.
  TDescriptor dir(OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) SyncRetrying(dir.Get());
  return {};
}

}  // namespace platform
