#pragma once
// A server started as a child process for a test: own process group, output
// captured in a file, stopped (group included) on destruction.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  // Starts argv[0] (an absolute path, no shell) in `workDir`, stdout and stderr
  // going to `output` (truncated). Throws std::runtime_error if exec fails.
  void Start(const std::vector<std::string>& argv, const std::filesystem::path& output,
             const std::filesystem::path& workDir);

  // SIGTERM to the whole group, SIGKILL once `grace` has passed, then waits until no
  // process of the group is alive (helpers that are not our children included) and reaps
  // the leader. Returns the members still alive after a further `grace`, which it also
  // names on stderr; empty when the group is gone.
  std::vector<pid_t> Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  // True once the child has exited; does not reap it, so its group stays reserved.
  bool Exited() const;
  bool Running() const { return Pid_ > 0 && !Exited(); }
  pid_t Pid() const { return Pid_; }

  // Runs a short helper to completion, feeding `input` on stdin; returns its
  // stdout. Throws std::runtime_error if it cannot run or exits non-zero.
  static std::string Run(const std::vector<std::string>& argv, std::string_view input);

  // Processes of process group `group` that have not exited (zombies do not count).
  static std::vector<pid_t> LiveGroupMembers(pid_t group);

 private:
  pid_t Pid_ = -1;
};
