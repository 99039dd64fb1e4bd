// --limit-rate: how closely brindlewick's command line holds a rate over a transfer of some
// seconds, and what the waiting costs it. Downloads from nginx and from a scripted loopback
// server that writes the whole body at once, and uploads to nginx, at each rate; prints the
// achieved rate (bytes over the program's own total time, as curl's speed_download), its
// error, and the process's CPU time against its wall time.
//
//   bench_rate [SECONDS] [RATE...]      (default: 5 200K 2M)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SameFile.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"
#include "support/ScriptedHttpServer.h"

extern char** environ;

namespace {

struct Outcome {
  double wall = 0;  // seconds, as the benchmark saw the process
  double cpu = 0;   // user + system seconds of the process
  int status = -1;
  double bytes = 0;  // the program's own count (-w), and its total time
  double total = 0;
};

// Runs the program with -w, its standard output into OutFile.
Outcome Run(const std::vector<std::string>& argv, const std::filesystem::path& outFile) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return o;
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  o.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(outFile);
  in >> o.bytes >> o.total;
  return o;
}

// "200K" as bytes per second (1024-based, as the option takes it).
long long RateBytes(const std::string& text) {
  double value = std::atof(text.c_str());
  switch (text.empty() ? ' ' : text.back()) {
    case 'k':
    case 'K': value *= 1024; break;
    case 'm':
    case 'M': value *= 1024 * 1024; break;
    case 'g':
    case 'G': value *= 1024.0 * 1024 * 1024; break;
    default: break;
  }
  return static_cast<long long>(value);
}

bool Report(const char* what, const std::string& rate, const Outcome& o, bool same) {
  const double target = static_cast<double>(RateBytes(rate));
  const double achieved = o.total > 0 ? o.bytes / o.total : 0;
  const double error = target > 0 ? (achieved - target) / target * 100 : 0;
  std::printf(
      "%-26s %6s  %9.0f B/s  error %+6.2f %%  total %6.3f s  wall %6.3f s  cpu %6.3f s"
      " (%4.2f %% of wall)  exit %d%s\n",
      what, rate.c_str(), achieved, error, o.total, o.wall, o.cpu,
      o.wall > 0 ? o.cpu / o.wall * 100 : 0, o.status, same ? "" : "  FILE DIFFERS");
  return o.status == 0 && same;
}

void WriteSource(const std::filesystem::path& path, long long size) {
  std::ofstream out(path, std::ios::binary);
  unsigned x = 12345;
  std::vector<char> block(1 << 16);
  for (long long left = size; left > 0;) {
    for (auto& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    const auto n = static_cast<std::streamsize>(std::min<long long>(left, 1 << 16));
    out.write(block.data(), n);
    left -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  std::vector<std::string> rates;
  for (int i = 2; i < argc; ++i) rates.emplace_back(argv[i]);
  if (rates.empty()) rates = {"200K", "2M"};
  bool ok = true;
  NginxPeer nginx;
  PeerTempDir dir("brindle-bench-rate");
  const auto wout = dir.Path() / "w.txt";
  std::printf("--limit-rate over about %.0f s per transfer, on loopback\n", seconds);
  for (const std::string& rate : rates) {
    const long long size = static_cast<long long>(static_cast<double>(RateBytes(rate)) * seconds);
    const std::string name = "rate-" + rate + ".bin";
    const auto source = nginx.DocRoot() / name;
    WriteSource(source, size);
    const auto got = dir.Path() / name;

    Outcome o = Run({BRINDLEWICK_BINARY, "get", nginx.Url("/" + name), got.string(), "-q",
                     "--limit-rate", rate, "-w", "%{size_download} %{time_total}\n"},
                    wout);
    ok = Report("GET nginx", rate, o, SameFile(source, got)) && ok;

    // The scripted server writes the whole body at once: the client alone holds the rate.
    {
      support::ScriptedHttpServer scripted;
      support::ScriptedReply reply = support::ScriptedReply::Pieces(
          {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"});
      reply.Then(support::ReplyStep{
          support::ReplyStep::Kind::SendPattern, {}, static_cast<std::uint64_t>(size), 0});
      scripted.Add(reply);
      o = Run({BRINDLEWICK_BINARY, "get", scripted.Url("/doc"), got.string(), "-q", "--limit-rate",
               rate, "-w", "%{size_download} %{time_total}\n"},
              wout);
      std::ifstream in(got, std::ios::binary);
      std::stringstream body;
      body << in.rdbuf();
      ok = Report("GET scripted server", rate, o,
                  body.str() == support::PatternBytes(static_cast<std::uint64_t>(size))) &&
           ok;
    }

    o = Run({BRINDLEWICK_BINARY, "put", nginx.Url("/upload/" + name), source.string(), "-q",
             "--limit-rate", rate, "-w", "%{size_upload} %{time_total}\n"},
            wout);
    ok = Report("PUT nginx", rate, o, SameFile(source, nginx.UploadDir() / name)) && ok;
    std::filesystem::remove(source);
  }
  return ok ? 0 : 1;
}
