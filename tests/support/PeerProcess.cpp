#include "support/PeerProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/UniqueFd.h"

using platform::UniqueFd;

namespace {

std::string Errno(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// Everything between fork and exec must be async-signal-safe: no allocation.
[[noreturn]] void ExecChild(char* const* argv, int in, int out, int err, const char* dir,
                            int reportFd, pid_t parent) {
  setpgid(0, 0);
  // A test process killed by a timeout must not leave its servers behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
  int error = 0;
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) error = errno;
  if (error == 0 && dir != nullptr && chdir(dir) != 0) error = errno;
  if (error == 0) {
    // Descriptors of the test (other fixtures' sockets included) stay out of the server.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    execv(argv[0], argv);
    error = errno;
  }
  while (write(reportFd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Forks and execs; returns the child's pid once exec has succeeded.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err, const char* dir) {
  if (args.empty()) throw std::runtime_error("PeerProcess: empty command line");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(Errno("pipe2", errno));
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(Errno("fork", errno));
  if (pid == 0) ExecChild(argv.data(), in, out, err, dir, report[1], parent);
  setpgid(pid, pid);  // also here, so the group exists whichever side runs first
  reportWrite.Reset();

  int error = 0;
  ssize_t n;
  do {
    n = read(reportRead.Get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw std::runtime_error(Errno("cannot run " + args[0], error));
  }
  return pid;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

PeerProcess::~PeerProcess() {
  Stop();
}

void PeerProcess::Start(const std::vector<std::string>& argv, const std::filesystem::path& output,
                        const std::filesystem::path& workDir) {
  Stop();
  UniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) throw std::runtime_error(Errno("open /dev/null", errno));
  UniqueFd out(open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
  if (!out.Valid()) throw std::runtime_error(Errno("open " + output.string(), errno));
  pid_ = Spawn(argv, in.Get(), out.Get(), out.Get(), workDir.c_str());
}

bool PeerProcess::Exited() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid != 0;
}

void PeerProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  // Helpers (squid's, dante's children) share the group; the unreaped leader keeps its id ours.
  if (kill(-pid_, SIGTERM) != 0) kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto pause = std::chrono::milliseconds(2);
  while (!Exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
  Reap(pid_);
  pid_ = -1;
}

std::string PeerProcess::Run(const std::vector<std::string>& argv, std::string_view input) {
  // A socket for stdin, so that a helper that quits early gives EPIPE, not SIGPIPE.
  int in[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    throw std::runtime_error(Errno("socketpair", errno));
  }
  UniqueFd inChild(in[0]);
  UniqueFd inParent(in[1]);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(Errno("pipe2", errno));
  UniqueFd outRead(out[0]);
  UniqueFd outWrite(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error(Errno("pipe2", errno));
  UniqueFd errRead(err[0]);
  UniqueFd errWrite(err[1]);

  const pid_t pid = Spawn(argv, inChild.Get(), outWrite.Get(), errWrite.Get(), nullptr);
  inChild.Reset();
  outWrite.Reset();
  errWrite.Reset();
  size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n = send(inParent.Get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  inParent.Reset();
  std::string text = ReadAll(outRead.Get());
  const std::string errors = ReadAll(errRead.Get());
  const int status = Reap(pid);
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) +
                             "): " + errors);
  }
  return text;
}
