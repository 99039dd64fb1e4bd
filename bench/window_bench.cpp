// One large download from nginx on loopback, in the window (driven through the window's own
// code on Qt's offscreen platform) and on the command line, interleaved run after run; prints
// the medians, the window's ratio to the command line (target: at most 1.1) and the longest
// time the window left a timer of 10 ms waiting during its transfers (target: under 100 ms).
//
//   bench_window [MiB] [runs] [folder]   (defaults 1024, 5 and a temporary folder)

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SameFile.h"
#include "app/httptst1.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void WriteSource(const std::filesystem::path& path, long mib) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
  for (long i = 0; i < mib; ++i)
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The command line's wall time, or -1 when it failed.
double CommandLine(const std::string& url, const std::string& file) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(BRINDLEWICK_BINARY, BRINDLEWICK_BINARY, "get", url.c_str(), file.c_str(), "--quiet",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double wall = Seconds(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  NginxPeer nginx;
  const std::filesystem::path source = nginx.DocRoot() / "big.bin";
  WriteSource(source, mib);
  const std::string url = nginx.Url("/big.bin");
  PeerTempDir dir("brindle-bench-window");
  // Where both write: a folder on tmpfs leaves the disk's write-back out of the comparison.
  const std::filesystem::path out = argc > 3 ? std::filesystem::path(argv[3]) : dir.Path();
  const std::string windowFile = (out / "brindle-window.bin").string();
  const std::string cliFile = (out / "brindle-cli.bin").string();

  THttpTestForm form(TSettings((dir.Path() / "config").string(), nullptr));
  form.show();
  form.URLEdit->setText(QString::fromStdString(url));
  form.DataEdit->setText(QString::fromStdString(windowFile));

  // How late a 10 ms timer fires while the window transfers: the window's answer to input.
  QElapsedTimer sinceTick;
  qint64 worstGap = 0;
  // When in its transfer the longest wait ended, and how long that transfer took.
  double worstAt = 0, worstOf = 0;
  QElapsedTimer sinceStart;
  bool measuring = false;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (measuring && sinceTick.elapsed() > worstGap) {
      worstGap = sinceTick.elapsed();
      worstAt = static_cast<double>(sinceStart.elapsed()) / 1000;
      worstOf = -1;
    }
    sinceTick.restart();
  });
  ticker.start();

  std::vector<double> window, cli;
  bool ok = true;
  std::printf("GET %ld MiB from nginx on loopback, %d runs, interleaved\n", mib, runs);
  for (int run = 0; run < runs; ++run) {
    for (int turn = 0; turn < 2; ++turn) {
      // The order alternates, so that neither always comes after the other.
      if ((turn == 0) == (run % 2 == 0)) {
        std::filesystem::remove(windowFile);
        sinceTick.restart();
        sinceStart.restart();
        measuring = true;
        const Clock::time_point start = Clock::now();
        form.GetToFileBtnClick();
        window.push_back(Seconds(Clock::now() - start));
        measuring = false;
        if (worstOf < 0) worstOf = window.back();
        if (!SameFile(source, windowFile)) {
          std::printf("the window's file differs!\n");
          ok = false;
        }
      } else {
        std::filesystem::remove(cliFile);
        const double wall = CommandLine(url, cliFile);
        if (wall < 0 || !SameFile(source, cliFile)) {
          std::printf("the command line failed!\n");
          ok = false;
        }
        cli.push_back(wall);
      }
    }
  }
  const double w = Median(window), c = Median(cli);
  std::printf("window        %8.3f s (median)\ncommand line  %8.3f s (median)\n", w, c);
  std::printf("window / command line: %.2f (target <= 1.10)\n", c > 0 ? w / c : 0.0);
  std::printf(
      "longest wait of a 10 ms timer during the window's transfers: %lld ms (target < 100), "
      "ended %.3f s into a transfer of %.3f s\n",
      static_cast<long long>(worstGap), worstAt, worstOf);
  std::filesystem::remove(windowFile);
  std::filesystem::remove(cliFile);
  return ok ? 0 : 1;
}
