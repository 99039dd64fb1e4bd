// Downloads and uploads one large file through nginx on loopback with brindlewick's command
// line, curl and wget, and prints wall time, CPU time and peak memory of each, with the
// ratios against curl and wget measured in the same run.
//
//   bench_transfer [MiB]      (default 256)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SameFile.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"
#include "support/TestPki.h"

// Times whole client processes moving one generated file through a local nginx, first over http
// and then over https with a certificate issued for the run. Compare writes the file into the
// server's document root and hands each client's command line to Best, which repeats Run and keeps
// one Measure. The downloads come first, then the uploads, which send that same source file. Row
// prints a client's figures beside the curl and wget results, so a group of three must be measured
// before its first row can be printed.
extern char** environ;

namespace {

// The status of -1 marks a measurement that has no normal exit behind it; Best relies on this
// default to recognise that it holds no result yet.
struct Measure {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  long maxRssKiB = 0;
  int status = -1;
};

Measure Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the child's start; the null added below
  // ends the list as posix_spawnp requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Measure m;
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return m;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  // A signal can interrupt the wait, so it is retried on EINTR. wait4 also fills ru with the usage
  // of this one child, where getrusage would add up all children waited for.
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
          ru.ru_stime.tv_usec / 1e6;
  m.maxRssKiB = ru.ru_maxrss;
  // Death by a signal gives -1, just like a program that could not be started.
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// Best of three runs, so that one disturbed run does not decide.
Measure Best(const std::vector<std::string>& argv) {
  Measure best;
  for (int i = 0; i < 3; ++i) {
    Measure m = Run(argv);
    // A failed run ends the series and is returned as it is, so its exit status reaches the
    // printed row.
    if (m.status != 0) return m;
    // The first run is taken because best still has status -1. Walls of 1.20, 1.05 and 1.10 s keep
    // the second run whole: its CPU time and memory are reported, not the lowest of each.
    if (best.status != 0 || m.wall < best.wall) best = m;
  }
  return best;
}

void Row(const char* what, const Measure& m, const Measure& curl, const Measure& wget) {
  std::printf("%-22s wall %7.3f s  cpu %7.3f s  rss %7ld KiB  exit %d", what, m.wall, m.cpu,
              m.maxRssKiB, m.status);
  // Failed measurements may hold zero times, so ratios need all three to have succeeded. 0.80 s
  // against curl's 1.00 s prints x0.80: below 1 is faster.
  if (curl.status == 0 && wget.status == 0 && m.status == 0)
    std::printf("  | wall x%.2f curl, x%.2f wget; cpu x%.2f curl, x%.2f wget", m.wall / curl.wall,
                m.wall / wget.wall, m.cpu / curl.cpu, m.cpu / wget.cpu);
  std::printf("\n");
}

void WriteSource(const std::filesystem::path& source, long mib) {
  std::ofstream out(source, std::ios::binary);
  std::vector<char> block(1 << 20);
  unsigned x = 12345;
  for (long i = 0; i < mib; ++i) {
    // x carries over from block to block, so the blocks differ, while the fixed seed gives the
    // same file each time. The top byte is used because the low bits of such a generator repeat
    // after short periods.
    for (auto& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// GET and PUT of the same file through one nginx; caFile set: https, each client trusting it.
bool Compare(const NginxPeer& nginx, long mib, const std::string& caFile) {
  const char* scheme = caFile.empty() ? "http " : "https";
  auto source = nginx.DocRoot() / "big.bin";
  WriteSource(source, mib);
  auto dir = nginx.Dir() / "out";
  std::filesystem::create_directories(dir);
  std::vector<std::string> ourTls, curlTls, wgetTls;
  if (!caFile.empty()) {
    ourTls = {"--cacert", caFile};
    curlTls = {"--cacert", caFile};
    wgetTls = {"--ca-certificate=" + caFile};
  }
  // argv is taken by value, so the TLS options are added to a copy; with an empty extra the
  // command stays as it was.
  auto with = [](std::vector<std::string> argv, const std::vector<std::string>& extra) {
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  };
  std::string url = nginx.Url("/big.bin");
  std::printf("%s: %ld MiB through nginx on loopback (best of 3)\n", scheme, mib);

  Measure ours = Best(with({BRINDLEWICK_BINARY, "get", url, (dir / "ours.bin").string()}, ourTls));
  Measure curl = Best(with({"curl", "-s", "-o", (dir / "curl.bin").string(), url}, curlTls));
  Measure wget = Best(with({"wget", "-q", "-O", (dir / "wget.bin").string(), url}, wgetTls));
  const std::string get = std::string("GET  ") + scheme + " ";
  Row((get + "brindlewick").c_str(), ours, curl, wget);
  Row((get + "curl").c_str(), curl, curl, wget);
  Row((get + "wget").c_str(), wget, curl, wget);
  if (!SameFile(source, dir / "ours.bin")) std::printf("GET: downloaded file differs!\n");

  std::string putUrl = nginx.Url("/upload/put.bin");
  Measure pOurs = Best(with({BRINDLEWICK_BINARY, "put", putUrl, source.string()}, ourTls));
  Measure pCurl =
      Best(with({"curl", "-s", "-o", "/dev/null", "-T", source.string(), putUrl}, curlTls));
  Measure pWget = Best(with(
      {"wget", "-q", "-O", "/dev/null", "--method=PUT", "--body-file=" + source.string(), putUrl},
      wgetTls));
  const std::string put = std::string("PUT  ") + scheme + " ";
  Row((put + "brindlewick").c_str(), pOurs, pCurl, pWget);
  Row((put + "curl").c_str(), pCurl, pCurl, pWget);
  Row((put + "wget").c_str(), pWget, pCurl, pWget);
  std::filesystem::remove(source);
  // Only brindlewick's exit statuses count here; a failing curl or wget just removes the ratios
  // from the rows.
  return ours.status == 0 && pOurs.status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::atol(argv[1]) : 256;
  bool ok = true;
  {
    // The inner block destroys this server before the https one is constructed.
    NginxPeer nginx;
    ok = Compare(nginx, mib, {}) && ok;
  }
  // Declared before the https server, so the directory is destroyed after it.
  PeerTempDir pkiDir("brindle-bench-pki");
  support::TestPki pki(pkiDir.Path().string());
  const support::TestCertificate cert = pki.Issue("server");
  NginxPeer secure(PeerOptions{.tlsChain = cert.ChainFile, .tlsKey = cert.KeyFile});
  ok = Compare(secure, mib, pki.CaFile()) && ok;
  return ok ? 0 : 1;
}
