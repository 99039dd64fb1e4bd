/*
 * Starts helper programs and makes sure they end. Spawn forks and execs for both uses: Start keeps
 * a server running with its output in a file, and Run feeds a short-lived command and returns what
 * it printed. Each child leads its own process group, so Stop can signal a server together with
 * its helpers. The leader is reaped last, because its unreaped process id keeps the group id
 * reserved.
 */
#include "support/PeerProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/UniqueFd.h"

using platform::TUniqueFd;

namespace {

std::string Errno(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// Everything between fork and exec must be async-signal-safe: no allocation.
[[noreturn]] void ExecChild(char* const* argv, int in, int out, int err, const char* dir,
                            int reportFd, pid_t parent) {
  // Makes the child leader of a new group whose id equals its pid, so a signal to that group never
  // hits the test itself.
  setpgid(0, 0);
  // A test process killed by a timeout must not leave its servers behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no death signal will come, so the child leaves by
  // itself.
  if (getppid() != parent) _exit(127);
  // The signal mask and ignored signals survive exec. A server that inherited a blocked or ignored
  // SIGTERM would not react to the polite stop.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) signal(sig, SIG_DFL);
  int error = 0;
  // The copies made by dup2 do not carry the close-on-exec flag, so they stay open in the new
  // program while the originals vanish.
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) error = errno;
  if (error == 0 && dir != nullptr && chdir(dir) != 0) error = errno;
  if (error == 0) {
    // Descriptors of the test (other fixtures' sockets included) stay out of the server.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Fallback for a kernel that refuses the call. Descriptors are marked, not closed, because
      // reportFd is still needed if exec fails.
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
  TUniqueFd reportRead(report[0]);
  TUniqueFd reportWrite(report[1]);
  // Taken before fork, so the child has a value to compare its getppid with.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(Errno("fork", errno));
  if (pid == 0) ExecChild(argv.data(), in, out, err, dir, report[1], parent);
  setpgid(pid, pid);  // also here, so the group exists whichever side runs first
  // While the parent holds its own write end, the read below would never see end of file after a
  // successful exec.
  reportWrite.Reset();

  int error = 0;
  ssize_t n;
  do {
    n = read(reportRead.Get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  // A successful exec closes the pipe and read returns 0. Bytes here are the child's errno, from
  // dup2, chdir or execv; the child is reaped at once, since no caller will learn its pid.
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

using Clock = std::chrono::steady_clock;

// Blocks until process `pid` has exited (it need not be our child) or `deadline` passes.
// A pidfd turns the exit into readiness, so nothing polls on a timer.
bool AwaitExit(pid_t pid, Clock::time_point deadline) {
  TUniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  // ESRCH means the process is already gone, which counts as exited; other failures count as not
  // known to have exited.
  if (!fd.Valid()) return errno == ESRCH;
  for (;;) {
    // Rounded up, so 0.4 ms left waits 1 ms; rounded down it would be 0 and poll would give up
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd.Get(), POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string Describe(const std::vector<pid_t>& pids) {
  std::string text;
  for (pid_t pid : pids) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    text += (text.empty() ? "" : ", ") + std::to_string(pid) + " (" + name + ")";
  }
  return text;
}

}  // namespace

PeerProcess::~PeerProcess() {
  Stop();
}

void PeerProcess::Start(const std::vector<std::string>& argv, const std::filesystem::path& output,
                        const std::filesystem::path& workDir) {
  // A server still running is stopped first, otherwise its pid would be overwritten and nobody
  // could reap it.
  Stop();
  TUniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) throw std::runtime_error(Errno("open /dev/null", errno));
  TUniqueFd out(open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
  if (!out.Valid()) throw std::runtime_error(Errno("open " + output.string(), errno));
  Pid_ = Spawn(argv, in.Get(), out.Get(), out.Get(), workDir.c_str());
}

bool PeerProcess::Exited() const {
  if (Pid_ <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the exit status in place, so Stop can still reap the child and the pid stays
  // reserved. With WNOHANG, a child that still runs leaves si_pid at 0.
  if (waitid(P_PID, static_cast<id_t>(Pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid != 0;
}

std::vector<pid_t> PeerProcess::Stop(std::chrono::milliseconds grace) {
  if (Pid_ <= 0) return {};
  // Helpers (squid's, dante's children) share the group; the unreaped leader keeps its id
  // ours until every member is gone, so the group cannot be reused while we look at it.
  if (kill(-Pid_, SIGTERM) != 0) kill(Pid_, SIGTERM);
  AwaitExit(Pid_, Clock::now() + grace);
  // Sent even when the leader went quietly, because helpers in the group may have outlived it.
  if (kill(-Pid_, SIGKILL) != 0) kill(Pid_, SIGKILL);
  const auto deadline = Clock::now() + grace;
  std::vector<pid_t> alive = LiveGroupMembers(Pid_);
  while (!alive.empty() && Clock::now() < deadline) {
    for (pid_t member : alive) AwaitExit(member, deadline);
    // The group is listed anew, as a member may have forked before it died.
    alive = LiveGroupMembers(Pid_);
  }
  if (!alive.empty()) {
    std::fprintf(stderr, "PeerProcess: process group %d still has %s after SIGKILL\n",
                 static_cast<int>(Pid_), Describe(alive).c_str());
  }
  Reap(Pid_);
  Pid_ = -1;
  return alive;
}

std::vector<pid_t> PeerProcess::LiveGroupMembers(pid_t group) {
  std::vector<pid_t> members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::stringstream stat;
    stat << file.rdbuf();
    const std::string text = stat.str();
    // Searching from the right finds the end of the name even in "12 (a) b) S 1 12", where the
    // fields after it are state S, parent 1 and group 12.
    const size_t close = text.rfind(')');  // the command name may hold anything
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    // Zombies are skipped: the leader stays one until Stop reaps it, and counting it would keep
    // Stop waiting until its deadline.
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 &&
        pgrp == group && state != 'Z' && state != 'X') {
      members.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return members;
}

// Input is sent in full before any output is read. A null directory leaves the command in the
// test's own working directory.
std::string PeerProcess::Run(const std::vector<std::string>& argv, std::string_view input) {
  // A socket for stdin, so that a helper that quits early gives EPIPE, not SIGPIPE.
  int in[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    throw std::runtime_error(Errno("socketpair", errno));
  }
  TUniqueFd inChild(in[0]);
  TUniqueFd inParent(in[1]);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(Errno("pipe2", errno));
  TUniqueFd outRead(out[0]);
  TUniqueFd outWrite(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error(Errno("pipe2", errno));
  TUniqueFd errRead(err[0]);
  TUniqueFd errWrite(err[1]);

  const pid_t pid = Spawn(argv, inChild.Get(), outWrite.Get(), errWrite.Get(), nullptr);
  // The parent's copies of the child's ends must go, or ReadAll would wait for an end of file that
  // never comes.
  inChild.Reset();
  outWrite.Reset();
  errWrite.Reset();
  size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n = send(inParent.Get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A command that stops reading early is no failure in itself; its exit status decides.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // Closing this end gives the command end of file on its standard input.
  inParent.Reset();
  std::string text = ReadAll(outRead.Get());
  const std::string errors = ReadAll(errRead.Get());
  const int status = Reap(pid);
  // The message shows the raw wait status, so exit code 1 appears as 256. Death by a signal counts
  // as failure too.
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) +
                             "): " + errors);
  }
  return text;
}
