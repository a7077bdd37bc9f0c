// Starting and reaping child processes for the reliability tests: the host
// program with its output in files, and forked tasks, each bounded in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kb::reliability {

class StartGate;

// How a child ended.
struct ChildOutcome {
  enum class Kind { Exited, Signaled, TimedOut };
  Kind kind = Kind::Exited;
  // The exit status, or the signal number for Signaled.
  int code = 0;

  bool exitedWith(int status) const { return kind == Kind::Exited && code == status; }
  bool killedBy(int signal) const { return kind == Kind::Signaled && code == signal; }
  // "exit 0", "signal 9", "timed out".
  std::string describe() const;
};

struct ChildCommand {
  // Program and arguments; the program is found by path, not on PATH.
  std::vector<std::string> argv;
  // Variables set (or, with an empty value, removed) in the child's
  // environment, over the test's own. KBTEST_CRASH_AT is always removed
  // unless given here.
  std::vector<std::pair<std::string, std::string>> environment;
  // Files that receive the child's stdout and stderr (created or truncated);
  // /dev/null when empty. stdin is always /dev/null.
  std::string stdoutPath;
  std::string stderrPath;
  // When set, the child waits at this gate before it executes the program.
  const StartGate* gate = nullptr;
};

// A pipe on which any number of children wait until open() lets them all go
// at once.
class StartGate {
 public:
  StartGate();
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // Releases every waiting child. Idempotent.
  void open();
  // In a child: blocks until the gate is open.
  void pass() const;

 private:
  int fds_[2];
};

// Starts the command; aborts the test process when fork fails.
pid_t startChild(const ChildCommand& command);

// Forks a child that runs `task` and exits with its result. The child waits
// at `gate` first when it is given.
pid_t forkTask(const std::function<int()>& task, const StartGate* gate = nullptr);

// Waits for `pid` at most `limit`; a child still running then is killed with
// SIGKILL, reaped, and reported as TimedOut.
ChildOutcome waitChild(pid_t pid, std::chrono::milliseconds limit);

ChildOutcome runChild(const ChildCommand& command, std::chrono::milliseconds limit);

// The kbmigrate command line: KB_HOST_PATH followed by `arguments`.
ChildCommand hostCommand(std::vector<std::string> arguments);
// The same command line of the test host, KB_TEST_HOST_PATH, which takes
// the file system wrappers its environment asks for (KBTEST_CRASH_AT,
// KBTEST_WRITE_TRACE: tests/doubles/host/kbtest_host.cpp).
ChildCommand testHostCommand(std::vector<std::string> arguments);

// Per-run time limit of one host process in these tests.
inline constexpr std::chrono::milliseconds kHostTimeLimit{60'000};

}  // namespace kb::reliability
