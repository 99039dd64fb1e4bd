/*
 * Creates a uniquely named directory, reads and writes files below it and deletes the tree in the
 * destructor. Paths passed in must not start with a slash, since joining an absolute path would
 * discard the directory.
 */
#include "support/PeerTempDir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

PeerTempDir::PeerTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0' ? std::string(base) : "/tmp");
  pattern += "/brindle-" + prefix + "-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable, NUL-terminated copy; the prefix
  // "nginx" may give /tmp/brindle-nginx-a1B2c3.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  Path_ = buf.data();
}

PeerTempDir::~PeerTempDir() {
  std::error_code ignored;
  fs::remove_all(Path_, ignored);
}

fs::path PeerTempDir::Write(const fs::path& relative, std::string_view content) const {
  const fs::path file = Path_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes, so a late error such as a full disk still shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

fs::path PeerTempDir::MakeDir(const fs::path& relative) const {
  const fs::path dir = Path_ / relative;
  fs::create_directories(dir);
  return dir;
}

std::string PeerTempDir::Read(const fs::path& relative) const {
  return PeerReadFile(Path_ / relative);
}

void PeerTempDir::ChownAll(uid_t uid, gid_t gid) const {
  // The iterator below yields only what is inside the directory, so the root needs its own call.
  if (chown(Path_.c_str(), uid, gid) != 0) {
    throw std::runtime_error("chown " + Path_.string() + ": " + std::strerror(errno));
  }
  for (const auto& entry : fs::recursive_directory_iterator(Path_)) {
    if (lchown(entry.path().c_str(), uid, gid) != 0) {
      throw std::runtime_error("chown " + entry.path().string() + ": " + std::strerror(errno));
    }
  }
}

std::string PeerReadFile(const fs::path& path) {
  std::error_code ec;
  // On Linux a directory can be opened like a file, so it is ruled out first.
  if (fs::is_directory(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
