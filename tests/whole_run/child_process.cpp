/*
 * Forks children, can hold them at a shared pipe, and turns the way they end into a ChildOutcome.
 * startChild replaces the child with a program whose standard streams are redirected, while
 * forkTask runs a function in the forked copy of the test. Both return a pid that waitChild polls
 * until the child ends or the limit passes. Gated children move only after the parent calls
 * open(), so that call must come before waiting for them.
 */
#include "tests/whole_run/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kb::reliability {

namespace {

void redirect(int target, const std::string& path, int flags) {
  const int fd = ::open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0644);
  // A child that cannot set up its streams exits with 126, one whose execv fails with 127;
  // waitChild reports both as ordinary exits.
  if (fd < 0) _exit(126);
  if (::dup2(fd, target) < 0) _exit(126);
  ::close(fd);
}

}  // namespace

std::string ChildOutcome::describe() const {
  switch (kind) {
    case Kind::Exited:
      return "exit " + std::to_string(code);
    case Kind::Signaled:
      return "signal " + std::to_string(code);
    case Kind::TimedOut:
      return "timed out";
  }
  return "?";
}

StartGate::StartGate() {
  if (::pipe2(fds_, O_CLOEXEC) != 0) std::abort();
}

StartGate::~StartGate() {
  open();
  ::close(fds_[0]);
}

void StartGate::pass() const {
  // This process's copy of the writing end would keep the gate shut.
  if (fds_[1] >= 0) ::close(fds_[1]);
  char byte;
  while (true) {
    const ssize_t n = ::read(fds_[0], &byte, 1);
    // No byte is ever written: read returns 0 once every process has closed its copy of the
    // writing end.
    if (n == 0) return;
    if (n < 0 && errno != EINTR) return;
  }
}

void StartGate::open() {
  if (fds_[1] >= 0) ::close(fds_[1]);
  // Keeps a second call, such as the destructor's, from closing a descriptor number that has since
  // been reused.
  fds_[1] = -1;
}

pid_t startChild(const ChildCommand& command) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid > 0) return pid;

  // The child: only calls that are safe after fork in a single-threaded test.
  if (command.gate) command.gate->pass();
  ::unsetenv("KBTEST_CRASH_AT");
  for (const auto& [name, value] : command.environment) {
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  redirect(STDIN_FILENO, "", O_RDONLY);
  redirect(STDOUT_FILENO, command.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
  redirect(STDERR_FILENO, command.stderrPath, O_WRONLY | O_CREAT | O_TRUNC);
  std::vector<char*> argv;
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  _exit(127);
}

pid_t forkTask(const std::function<int()>& task, const StartGate* gate) {
  // A task that calls startChild flushes there, so text still buffered at this fork would be
  // printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid > 0) return pid;
  if (gate) gate->pass();
  // Leaves without returning into the test's code. Only the low 8 bits of the result reach the
  // parent, so 256 would look like success.
  _exit(task());
}

ChildOutcome waitChild(pid_t pid, std::chrono::milliseconds limit) {
  // Counted from this call, not from the child's start.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(200);
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return {ChildOutcome::Kind::TimedOut, 0};
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return {ChildOutcome::Kind::TimedOut, 0};
    }
    std::this_thread::sleep_for(pause);
    // Short children are noticed quickly and long ones polled rarely: the pause doubles from 0.2
    // ms and stays at 25.6 ms, the first step past 20.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  if (WIFSIGNALED(status)) return {ChildOutcome::Kind::Signaled, WTERMSIG(status)};
  return {ChildOutcome::Kind::Exited, WEXITSTATUS(status)};
}

ChildOutcome runChild(const ChildCommand& command, std::chrono::milliseconds limit) {
  return waitChild(startChild(command), limit);
}

namespace {

ChildCommand commandOf(const char* program, std::vector<std::string> arguments) {
  ChildCommand command;
  command.argv.push_back(program);
  for (std::string& arg : arguments) command.argv.push_back(std::move(arg));
  return command;
}

}  // namespace

ChildCommand hostCommand(std::vector<std::string> arguments) { return commandOf(KB_HOST_PATH, std::move(arguments)); }

ChildCommand testHostCommand(std::vector<std::string> arguments) {
  return commandOf(KB_TEST_HOST_PATH, std::move(arguments));
}

}  // namespace kb::reliability
