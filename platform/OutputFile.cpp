#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {
namespace {

std::string Reason(int error) {
  return std::generic_category().message(error);
}

[[noreturn]] void CannotCreate(const std::string& name, int error) {
  throw EStreamError("Cannot create file " + name + ". " + Reason(error));
}

int OpenRetrying(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A temporary file in `dir` named after `base`, created 0600.
int MakeTemp(const std::string& dir, const std::string& base, std::string& name) {
  std::string path = (dir.empty() ? std::string() : dir + "/") + "." + base + ".XXXXXX";
  std::vector<char> text(path.begin(), path.end());
  text.push_back('\0');
  const int fd = ::mkostemp(text.data(), O_CLOEXEC);
  if (fd >= 0) name = text.data();
  return fd;
}

mode_t DefaultMode() {
  // umask can only be read by setting it; done once, before any thread writes files.
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

TOutputFile::TOutputFile(const std::string& fileName) : FileName_(fileName) {
  if (fileName == "-") {
    Handle_.Reset(::fcntl(1, F_DUPFD_CLOEXEC, 3));
    if (!Handle_.Valid()) CannotCreate(fileName, errno);
    StandardOutput_ = true;
    return;
  }
  struct stat link {};
  const bool exists = ::lstat(fileName.c_str(), &link) == 0;
  if (exists && S_ISDIR(link.st_mode)) CannotCreate(fileName, EISDIR);
  if (exists && !S_ISREG(link.st_mode)) {
    // A pipe, a terminal, a device, or a link to one (/dev/stdout): written where it is.
    // Appending keeps a file the shell opened for standard output whole (">>").
    struct stat target {};
    const bool regular = ::stat(fileName.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    const bool system = fileName.rfind("/dev/", 0) == 0 || fileName.rfind("/proc/", 0) == 0;
    if (!regular || system) {
      Handle_.Reset(OpenRetrying(fileName.c_str(),
                                 O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_APPEND : 0)));
      if (!Handle_.Valid()) CannotCreate(fileName, errno);
      StandardOutput_ = SameFile(Handle_.Get(), 1);
      return;
    }
  }
  // A regular file, a link to one, or no file yet: a temporary file beside the real one.
  std::string real = fileName;
  if (exists && S_ISLNK(link.st_mode)) {
    char* resolved = ::realpath(fileName.c_str(), nullptr);
    if (resolved == nullptr) CannotCreate(fileName, errno);
    real = resolved;
    std::free(resolved);
  }
  const std::size_t slash = real.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : (slash == 0 ? "/" : real.substr(0, slash));
  const std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
  struct stat existing {};
  const bool replaces = ::stat(real.c_str(), &existing) == 0;
  // A file the user may not write is not replaced behind its back, though its folder allows.
  if (replaces && ::access(real.c_str(), W_OK) != 0) CannotCreate(fileName, errno);
  Handle_.Reset(MakeTemp(dir, base, TempName_));
  if (!Handle_.Valid()) CannotCreate(fileName, errno);
  if (replaces) {
    // The replacement keeps the file's group where the user may give it, and its permission
    // bits; set-user-ID and set-group-ID go, as a write into the file would clear them.
    if (existing.st_gid != ::getegid())
      (void)::fchown(Handle_.Get(), static_cast<uid_t>(-1), existing.st_gid);
    ::fchmod(Handle_.Get(), existing.st_mode & 01777);
  } else {
    ::fchmod(Handle_.Get(), DefaultMode());
  }
  FileName_ = real;
}

TOutputFile::~TOutputFile() {
  if (!TempName_.empty()) ::unlink(TempName_.c_str());
}

std::int64_t TOutputFile::Read(void*, std::int64_t) {
  throw EStreamError("Cannot read file " + FileName_ + ". " + Reason(EBADF));
}

std::int64_t TOutputFile::Write(const void* buffer, std::int64_t count) {
  if (!WriteError_.empty()) return 0;
  const auto* in = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(Handle_.Get(), in + done, static_cast<std::size_t>(count - done));
    if (put > 0) {
      done += put;
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      WriteError_ = Reason(put < 0 ? errno : EIO);
      break;
    }
  }
  Written_ += done;
  return done;
}

std::int64_t TOutputFile::Seek(std::int64_t offset, TSeekOrigin origin) {
  if ((origin == TSeekOrigin::Beginning && offset == Written_) || offset == 0) return Written_;
  throw EStreamError("Cannot seek in file " + FileName_ + ". " + Reason(ESPIPE));
}

std::string TOutputFile::Commit() {
  if (TempName_.empty()) return std::string();
  Handle_.Reset();
  if (::rename(TempName_.c_str(), FileName_.c_str()) != 0) return Reason(errno);
  TempName_.clear();
  // What an earlier failure kept of the file is stale now.
  const std::string part = FileName_ + ".part";
  struct stat kept {};
  if (::lstat(part.c_str(), &kept) == 0 && S_ISREG(kept.st_mode)) ::unlink(part.c_str());
  return std::string();
}

std::string TOutputFile::KeepPartial() {
  if (TempName_.empty() || Written_ == 0) return std::string();
  Handle_.Reset();
  const std::string part = FileName_ + ".part";
  if (::rename(TempName_.c_str(), part.c_str()) != 0) return std::string();
  TempName_.clear();
  return part;
}

void TOutputFile::Discard() {
  if (TempName_.empty()) return;
  Handle_.Reset();
  ::unlink(TempName_.c_str());
  TempName_.clear();
}

TSpooledInput::TSpooledInput() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  TUniqueFd fd(MakeTemp(dir, "brindlewick-upload", FileName_));
  if (!fd.Valid()) throw EStreamError("Cannot open file -. " + Reason(errno));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    int error = got < 0 ? errno : 0;
    for (ssize_t done = 0; error == 0 && done < got;) {
      const ssize_t put = ::write(fd.Get(), buffer + done, static_cast<std::size_t>(got - done));
      if (put > 0) {
        done += put;
      } else if (put < 0 && errno != EINTR) {
        error = errno;
      }
    }
    if (error != 0) {
      ::unlink(FileName_.c_str());
      throw EStreamError("Cannot open file -. " + Reason(error));
    }
  }
}

TSpooledInput::~TSpooledInput() {
  ::unlink(FileName_.c_str());
}

}  // namespace platform
