#pragma once
// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

class PeerTempDir {
 public:
  explicit PeerTempDir(const std::string& prefix);
  PeerTempDir(const PeerTempDir&) = delete;
  PeerTempDir& operator=(const PeerTempDir&) = delete;
  ~PeerTempDir();

  const std::filesystem::path& Path() const { return Path_; }

  // Writes `content` to Path()/relative, creating parent directories.
  std::filesystem::path Write(const std::filesystem::path& relative,
                              std::string_view content) const;
  std::filesystem::path MakeDir(const std::filesystem::path& relative) const;
  // Returns the file's text, or "" when it does not exist.
  std::string Read(const std::filesystem::path& relative) const;
  // Hands the whole tree to a server that drops root privileges to this user.
  void ChownAll(uid_t uid, gid_t gid) const;

 private:
  std::filesystem::path Path_;
};

// Reads a whole file; "" when it cannot be opened.
std::string PeerReadFile(const std::filesystem::path& path);
