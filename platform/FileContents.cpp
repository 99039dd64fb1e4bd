#include "platform/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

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

// Why a file found by stat cannot be read whole, if it cannot.
std::error_code Refusal(const struct stat& info, std::size_t maxSize) {
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::not_supported);
  if (static_cast<std::uintmax_t>(info.st_size) > maxSize) {
    return std::make_error_code(std::errc::file_too_large);
  }
  return {};
}

}  // namespace

std::error_code ReadFileContents(const std::string& path, std::string& contents,
                                 std::size_t maxSize) {
  contents.clear();
  // Looked at before it is opened: opening a device may already do something.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return LastError();
  if (const std::error_code refused = Refusal(info, maxSize)) return refused;

  TUniqueFd file(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.Valid()) return LastError();
  // The name may have been swapped between the two looks; the open file is what counts.
  if (::fstat(file.Get(), &info) != 0) return LastError();
  if (const std::error_code refused = Refusal(info, maxSize)) return refused;

  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
    if (got > 0) {
      contents.append(chunk, static_cast<std::size_t>(got));
      // A file that grows while it is read is still held to the limit.
      if (contents.size() > maxSize) {
        contents.clear();
        return std::make_error_code(std::errc::file_too_large);
      }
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
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) {
      // rename would replace a file that its mode forbids us to write; honour the mode instead.
      if (::access(path.c_str(), W_OK) != 0) return LastError();
    } else if (!S_ISLNK(info.st_mode)) {
      return std::make_error_code(std::errc::not_supported);
    }
  } else if (errno != ENOENT) {
    return LastError();
  }

  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A hidden name in the same directory, so that rename stays on one file system.
  std::string pattern = directory + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');

  int fd;
  do {
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  TUniqueFd file(fd);

  // The mode is set before anything is written, whatever the umask made of it.
  bool ok =
      ::fchmod(file.Get(), 0600) == 0 && WriteAll(file.Get(), contents) && SyncRetrying(file.Get());
  std::error_code error = ok ? std::error_code{} : LastError();
  if (ok && !file.Close()) {
    ok = false;
    error = LastError();
  }
  // rename replaces a link at path itself, never the file it points to.
  if (ok && ::rename(temporary.data(), path.c_str()) != 0) {
    ok = false;
    error = LastError();
  }
  if (!ok) {
    ::unlink(temporary.data());
    return error;
  }

  // Make the rename itself durable; the new contents are in place whether or not this succeeds.
  TUniqueFd dir(OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) SyncRetrying(dir.Get());
  return {};
}

bool IsSymbolicLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool IsPrivateRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0;
}

std::error_code RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return LastError();
  return {};
}

}  // namespace platform
