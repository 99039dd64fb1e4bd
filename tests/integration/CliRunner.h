#pragma once
// Runs the built program as a child process with its own environment and collects its exit
// status, standard output and standard error.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The program of the same build: app/brindlewick in the nearest folder above this test
// that has one. BRINDLEWICK_PROGRAM overrides it.
inline std::filesystem::path BrindlewickProgram() {
  if (const char* set = std::getenv("BRINDLEWICK_PROGRAM")) return set;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  for (std::filesystem::path dir = self.parent_path(); dir != dir.parent_path();
       dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "app" / "brindlewick")) return dir / "app" / "brindlewick";
  }
  return self.parent_path().parent_path() / "app" / "brindlewick";
}

struct CliOutcome {
  int Status = -1;  // exit status, or 128 + signal
  std::string Out;
  std::string Err;
  // The "Timing: " line of the log, which CommandLineTest::Run takes out of Err (its figures
  // differ from run to run); empty when there was none.
  std::string Timing;
};

// How the child starts, beyond its arguments and environment.
struct CliStart {
  std::string Cwd;                  // empty: this process's
  std::string Stdin = "/dev/null";  // the file standard input reads
  // When set, `/bin/sh -c Shell` runs instead of the program with args; the program's path
  // is in $BRINDLEWICK.
  std::string Shell;
};

class CliProcess {
 public:
  // env entries ("NAME=value") are added to this process's environment; entries naming
  // a variable in `unset` are left out, and so are the proxy variables of this process (a
  // test sets its own). The child runs in a session of its own, without a controlling
  // terminal.
  CliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             const std::vector<std::string>& unset = {}, const CliStart& start = {}) {
    std::vector<std::string> argv{BrindlewickProgram().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!start.Shell.empty()) argv = {"/bin/sh", "-c", start.Shell};
    std::vector<std::string> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool dropped = false;
      for (const std::string& name : unset) dropped = dropped || entry.rfind(name + "=", 0) == 0;
      for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy",
                               "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
        dropped = dropped || entry.rfind(std::string(name) + "=", 0) == 0;
      }
      for (const std::string& added : env) {
        dropped = dropped || entry.rfind(added.substr(0, added.find('=') + 1), 0) == 0;
      }
      if (!dropped) envp.push_back(entry);
    }
    envp.insert(envp.end(), env.begin(), env.end());
    envp.push_back("BRINDLEWICK=" + BrindlewickProgram().string());

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, start.Stdin.c_str(), O_RDONLY, 0);
    if (!start.Cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.Cwd.c_str());
    // The child starts with no signal blocked and every signal at its default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::vector<char*> rawArgs, rawEnv;
    for (std::string& a : argv) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    for (std::string& e : envp) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    const int failed =
        posix_spawn(&Pid_, rawArgs[0], &actions, &attributes, rawArgs.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (failed != 0) {
      ::close(outPipe[0]);
      ::close(errPipe[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    OutReader_ = std::thread([this, fd = outPipe[0]] { Drain(fd, Outcome_.Out); });
    ErrReader_ = std::thread([this, fd = errPipe[0]] {
      Drain(fd, Outcome_.Err, [this](const char* data, std::size_t n) {
        std::lock_guard lock(Mutex_);
        if (data == nullptr) {
          ErrClosed_ = true;
        } else {
          ErrSoFar_.append(data, n);
        }
        Changed_.notify_all();
      });
    });
  }

  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;
  ~CliProcess() {
    if (Pid_ > 0) {
      ::kill(Pid_, SIGKILL);
      Wait();
    }
  }

  void Interrupt() { ::kill(Pid_, SIGINT); }
  void Terminate() { ::kill(Pid_, SIGTERM); }
  void Signal(int signal) { ::kill(Pid_, signal); }
  pid_t Pid() const { return Pid_; }

  // Blocks until standard error holds text (true), or the program closed it first (false).
  bool WaitForErr(const std::string& text) {
    std::unique_lock lock(Mutex_);
    Changed_.wait(lock, [&] { return ErrSoFar_.find(text) != std::string::npos || ErrClosed_; });
    return ErrSoFar_.find(text) != std::string::npos;
  }

  CliOutcome Wait() {
    int status = 0;
    while (::waitpid(Pid_, &status, 0) < 0 && errno == EINTR) {
    }
    Pid_ = -1;
    OutReader_.join();
    ErrReader_.join();
    Outcome_.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Outcome_;
  }

 private:
  using Observer = std::function<void(const char* data, std::size_t n)>;
  // Reads until end of file; the observer sees each piece, then nullptr at the end.
  static void Drain(int fd, std::string& into, const Observer& observe = nullptr) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      into.append(buffer, static_cast<std::size_t>(n));
      if (observe) observe(buffer, static_cast<std::size_t>(n));
    }
    if (observe) observe(nullptr, 0);
    ::close(fd);
  }

  pid_t Pid_ = -1;
  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::string ErrSoFar_;
  bool ErrClosed_ = false;
  CliOutcome Outcome_;
  std::thread OutReader_;
  std::thread ErrReader_;
};

inline CliOutcome RunCli(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {},
                         const std::vector<std::string>& unset = {}, const CliStart& start = {}) {
  CliProcess process(args, env, unset, start);
  return process.Wait();
}
