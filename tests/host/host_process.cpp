/*
 * Starts a program as a child process with its standard streams, arguments and environment under
 * the test's control, and gathers what it wrote and how it ended. Host runs go through runProgram,
 * which sets up the streams, spawns, reads the outputs against one deadline and only then waits
 * for the child. The rest prepares and inspects the folders that such runs work on. readPref and
 * writePref join the two, since they go through the command line and not straight to the files.
 */
#include "tests/host/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kb::testing {
namespace fs = std::filesystem;

namespace {
constexpr std::chrono::milliseconds kHostTimeLimit{60'000};
}  // namespace

std::vector<std::string> HostResult::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  // Text after the last newline counts as a line, and a final newline adds no empty one: "a\nb\n"
  // and "a\nb" both give two lines, an empty err gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> HostResult::ownLines() const {
  std::vector<std::string> lines = errLines();
  std::erase_if(lines, [](const std::string& line) { return line.rfind("kbmigrate: ", 0) != 0; });
  return lines;
}

HostResult runProgram(const std::string& program, const std::vector<std::string>& args,
                      const Environment& environment, const Streams& streams) {
  // Closed on exec, so that a program started meanwhile from another thread
  // does not hold this one's pipes open.
  int outPipe[2] = {-1, -1}, errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (streams.out) {
    case Streams::Out::Captured:
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
      break;
    case Streams::Out::DevFull:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Streams::Out::Closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Streams::Out::ReaderGone:
      // The reading end is closed before the child starts, so that its first
      // write finds no reader.
      ::close(outPipe[0]);
      // -1 marks the end as closed, so that the steps below neither add a close for it nor close
      // the number again, which may by then belong to another file.
      outPipe[0] = -1;
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (outPipe[0] >= 0) posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  // Standard input: the text given, else nothing.
  const int in = ::memfd_create("kbhost-test-stdin", MFD_CLOEXEC);
  // The whole text goes into the memory file before the start, so the parent never has to feed the
  // child while it reads the outputs. The child shares the file offset, and without the rewind it
  // would start at the end and read nothing. An empty text is a write of 0 bytes, which passes the
  // check.
  if (in < 0 || ::write(in, streams.in.data(), streams.in.size()) != static_cast<ssize_t>(streams.in.size()) ||
      ::lseek(in, 0, SEEK_SET) != 0) {
    throw std::runtime_error("cannot prepare the standard input");
  }
  posix_spawn_file_actions_adddup2(&actions, in, 0);

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argStrings is full: growing it afterwards could move the strings
  // and leave argv dangling.
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string variable(*e);
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const auto& set) {
      // The comparison takes in the "=", so that setting PATH compares 5 characters: it replaces
      // "PATH=/bin" and leaves "PATHS=x" alone.
      return variable.compare(0, set.first.size() + 1, set.first + "=") == 0;
    });
    if (!replaced) envStrings.push_back(variable);
  }
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's copies of the writing ends have to go before the loop: while one is open, a read
  // never meets the end of the file, and the loop would last until the deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);

  HostResult result;
  // poll passes over a negative descriptor, so that standard output takes part only when it is
  // captured. Both pipes are watched in one loop because a child blocks once a pipe that nobody
  // reads is full.
  pollfd fds[2] = {{streams.out == Streams::Out::Captured ? outPipe[0] : -1, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  if (outPipe[0] >= 0 && fds[0].fd < 0) ::close(outPipe[0]);
  std::string* sinks[2] = {&result.out, &result.err};
  int open = fds[0].fd >= 0 ? 2 : 1;
  const auto deadline = std::chrono::steady_clock::now() + kHostTimeLimit;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.err += program + " did not end within " + std::to_string(kHostTimeLimit.count()) + " ms\n";
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
      // The time left is worked out again on the next turn, so signals do not lengthen the limit.
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writer has gone can report POLLHUP without POLLIN; the read then returns 0
      // and the pipe is closed here.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by SIGKILL, signal 9, as at the deadline, gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

HostResult runHost(const std::vector<std::string>& args, const Environment& environment, const Streams& streams) {
  return runProgram(KB_HOST_PATH, args, environment, streams);
}

HostResult runTestHost(const std::vector<std::string>& args, const Environment& environment, const Streams& streams) {
  return runProgram(KB_TEST_HOST_PATH, args, environment, streams);
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "kbhost-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary: it is flushed and closed at the end of this statement, so a program
  // started next does not meet a half-written buffer.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writePlist(const std::string& path, const PrefValue& value, PlistFormat format) {
  writeFile(path, encodePlist(value, format));
}

std::string domainPath(const std::string& device, const std::string& domain) {
  return device + "/Library/Preferences/" + domain + ".plist";
}

std::map<std::string, std::string> treeSnapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // Links come first, because is_directory and is_regular_file follow them and would describe
    // the target.
    if (entry.is_symlink()) {
      entries[relative] = "link -> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[relative] = "dir";
    } else if (entry.is_regular_file()) {
      struct stat st{};
      ::lstat(entry.path().c_str(), &st);
      // The mode is written in decimal: permissions 0644 give "file 420 ".
      entries[relative] = "file " + std::to_string(st.st_mode & 07777) + " " + readFile(entry.path().string());
    } else {
      entries[relative] = "other";
    }
  }
  return entries;
}

void makeSmallDevice(const std::string& device) {
  PrefDict facts;
  facts.set("BuildVersion", "13");
  facts.set("DeviceClassNumber", PrefValue::integer(1));
  writePlist(device + "/device.plist", PrefValue(facts), PlistFormat::Xml);

  PrefDict global;
  global.set("OrvaneLanguages", stringArray({"ja-JP", "gu"}));
  global.set("OrvaneLocale", "ja_JP");
  global.set("OrvaneKeyboards", stringArray({"ja_JP-Kana@sw=Kana", "en_US@sw=QWERTY"}));
  writePlist(domainPath(device, ".GlobalPreferences"), PrefValue(global));

  PrefDict general;
  general.set("KeyboardAutocorrection", PrefValue());  // the boolean false
  general.set("RingerTone", "Chime");
  writePlist(domainPath(device, "com.orvane.Preferences"), PrefValue(general), PlistFormat::Xml);

  PrefDict migration;
  migration.set("LastSystemVersion", PrefValue::integer(12));
  writePlist(domainPath(device, "com.orvane.migration"), PrefValue(migration));

  writeFile(device + "/Library/Mobile Documents/com~orvane~Lexicor/PhraseLearning_ja_JP", "learned\n");
  writeFile(device + "/Library/Mobile Documents/com~orvane~Lexicor/notes.txt", "keep\n");
}

std::optional<nlohmann::ordered_json> readPref(const std::string& device, const std::string& domain,
                                               const std::string& key) {
  std::vector<std::string> args = {"prefs", "read", device, domain};
  if (!key.empty()) args.push_back(key);
  args.push_back("--json");
  const HostResult result = runHost(args);
  if (result.exitCode == 0) return nlohmann::ordered_json::parse(result.out);
  // Absent only by the answer for a key that is not set, or a whole domain
  // that has no file: exit 1 and one line that says so. Any other failure of
  // the command fails the test.
  const std::vector<std::string> lines = result.errLines();
  const std::string absence = key.empty() ? "there is no domain \"" + domain + "\"" : "\"" + key + "\" is not set";
  const bool absent = result.exitCode == 1 && result.out.empty() && lines.size() == 1 &&
                      lines[0].find(absence) != std::string::npos;
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value; the caller
  // then still gets nullopt.
  EXPECT_TRUE(absent) << "prefs read " << domain << " " << key << ": exit " << result.exitCode << "\n" << result.err;
  return std::nullopt;
}

void writePref(const std::string& device, const std::string& domain, const std::string& key,
               const nlohmann::ordered_json& value) {
  // dump gives JSON text, so a string reaches the command with its quotes.
  const HostResult result = runHost({"prefs", "write", device, domain, key, value.dump(), "--create"});
  // ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(result.exitCode, 0) << domain << " " << key << ": " << result.err;
}

}  // namespace kb::testing
