/*
 * Starts one process of the running program per device, up to a set number at once, and gathers
 * what they print through pipes. The options are checked and the devices found first; then a
 * single-threaded loop starts runs, polls their pipes and waits for each run whose two pipes have
 * ended. Each result becomes one outcome, which goes to the progress bar, the lines file and the
 * summary. A stop signal is only noted by its handler; the loop acts on it, lets the running
 * processes end, and the command raises it again after the summary.
 */
#include "host/fleet/batch_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "host/fleet/device_search.h"
#include "host/fleet/fleet_page.h"
#include "host/fleet/fleet_summary.h"
#include "host/device/device_lock.h"
#include "host/device/plugin_library.h"
#include "host/common/host_error.h"
#include "host/common/messages.h"
#include "host/common/resource_paths.h"
#include "platform/values/escaped_text.h"

extern char** environ;

namespace kb::host {
namespace {

using Clock = std::chrono::steady_clock;

// Lines of a run's error output that begin with one of these prefixes are kept, without the
// prefix; outcomeOf drops other lines. The text must therefore match what the runs print.
constexpr const char* kErrorPrefix = "kbmigrate: error: ";
constexpr const char* kWarningPrefix = "kbmigrate: warning: ";

// Zero until a stop signal arrives, and not set back to zero afterwards; a later signal replaces
// an earlier one. The handler does nothing but this store, as little else is allowed in a signal
// handler.
volatile sig_atomic_t gStopSignal = 0;

void noteStop(int signal) { gStopSignal = signal; }

// The signals that interrupt a batch, noted rather than ending it at once;
// one that was ignored when the command started stays ignored.
void catchStopSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current{};
    // Under nohup, for instance, SIGHUP is ignored and has to stay so. Signals caught here return
    // to their default action in the runs, because exec resets handlers but keeps ignored signals
    // ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action{};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

// The default, 1 of 1, stands for all the devices, so a batch without --shard needs no case of its
// own.
struct Shard {
  size_t index = 1, count = 1;
};

// Splits at the first slash and requires both sides to be whole numbers: "2/4" gives index 2 and
// count 4, while "0/4", "5/4", "2/" and "1/2/3" throw UsageError. As the index is at least 1 and
// at most the count, the count cannot be 0.
Shard parseShard(const std::string& text) {
  Shard shard;
  const size_t slash = text.find('/');
  const auto number = [](std::string_view digits, size_t& value) {
    // For an unsigned value from_chars takes no sign or leading space and reports overflow as an
    // error; comparing `end` refuses trailing text such as "4x".
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  };
  const std::string_view whole(text);
  if (slash == std::string::npos || !number(whole.substr(0, slash), shard.index) ||
      !number(whole.substr(slash + 1), shard.count) || shard.index < 1 || shard.index > shard.count) {
    throw UsageError("--shard takes I/N, the I-th of N shards counted from 1 (1/4 to 4/4), not " + quotedExcerpt(text));
  }
  return shard;
}

// The runs at a time of --jobs N: a whole number, at least 1.
size_t parseJobs(const std::string& text) {
  size_t jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || jobs < 1) {
    throw UsageError("--jobs takes a whole number of at least 1, not " + quotedExcerpt(text));
  }
  return jobs;
}

// The processors this process may run on.
int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  // Reached when the affinity call fails, as it can on a machine with more processors than
  // cpu_set_t holds. hardware_concurrency may answer 0, hence the lower bound of 1.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The --json-lines file, written a line at a time as the runs end.
class JsonLinesFile {
 public:
  JsonLinesFile(FileSystem& files, const std::optional<std::string>& path) : files_(files), path_(path.value_or("")) {
    if (!path) return;
    fd_ = files_.openToWrite(*path, WriteMode::Truncate, 0666);
    if (!fd_.valid()) throw HostError("cannot create " + *path + " (" + std::strerror(errno) + ")");
  }
  JsonLinesFile(const JsonLinesFile&) = delete;
  JsonLinesFile& operator=(const JsonLinesFile&) = delete;

  // Writes `line` whole; false once a write has failed.
  bool write(const std::string& line) {
    // With no file open there are two cases: none was asked for, which counts as success, or an
    // earlier write failed, which keeps answering false without a second message.
    if (!fd_.valid()) return error_ == 0;
    if (writeAll(files_, fd_.get(), line)) return true;
    // Saved before the descriptor is closed and the message printed, since either may change
    // errno.
    error_ = errno;
    fd_ = UniqueFd();
    printError("cannot write to " + path_ + " (" + std::strerror(error_) + "); the lines of the devices after it "
               "are missing",
               std::cerr);
    return false;
  }

 private:
  FileSystem& files_;
  std::string path_;
  UniqueFd fd_;
  int error_ = 0;
};

// The progress bar on a terminal's stderr: the devices done of all, the
// rate and the failures so far. Nothing when stderr is not a terminal.
class Progress {
 public:
  explicit Progress(size_t total) : shown_(::isatty(2) == 1), total_(total) {}

  // Draws at most once in 100 ms unless `now` is set. A call that is skipped does not store its
  // counts either.
  void update(size_t done, size_t failed, bool now = false) {
    if (!shown_) return;
    const Clock::time_point time = Clock::now();
    if (!now && time - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = time;
    done_ = done;
    failed_ = failed;
    const double seconds = std::chrono::duration<double>(time - start_).count();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    const std::string counts = " " + std::to_string(done) + "/" + std::to_string(total_) + " devices  " + rate +
                               "/s  " + std::to_string(failed) + " failed";
    winsize size{};
    const size_t columns = ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    // The 3 columns are the two brackets and one left free, so that the cursor does not wrap. With
    // 80 columns and 32 characters of counts, 45 remain and the bar takes its limit of 40; at 12
    // of 300 devices, 40 * 12 / 300 fills 1 cell. A narrow terminal gets 10 cells even if the line
    // is then too long.
    const size_t width = columns > counts.size() + 13 ? std::min<size_t>(40, columns - counts.size() - 3) : 10;
    const size_t filled = total_ == 0 ? width : width * done / total_;
    std::string line = "\r\x1b[K[" + std::string(filled, '#') + std::string(width - filled, '.') + "]" + counts;
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
  }
  // Takes the bar off its line, for a line of text to go there.
  void clear() {
    if (shown_) std::cerr << "\r\x1b[K" << std::flush;
  }
  // Repeats the counts last drawn, which may lag behind the batch until its next update.
  void redraw() { update(done_, failed_, true); }

 private:
  bool shown_;
  size_t total_;
  size_t done_ = 0, failed_ = 0;
  Clock::time_point start_ = Clock::now(), drawn_{};
};

// One `kbmigrate run DEVICE --json` process, and the reading ends of the
// pipes of its output and error output, until they end.
struct Run {
  pid_t pid = -1;
  FoundDevice device;
  UniqueFd out, err;
  std::string outText, errText;
};

std::string signalName(int signal) {
  const char* description = ::strsignal(signal);
  return "signal " + std::to_string(signal) + (description ? std::string(" (") + description + ")" : "");
}

// What the run of `device` did, from its exit status and what it printed.
DeviceOutcome outcomeOf(const std::string& device, int status, const std::string& out, const std::string& err) {
  DeviceOutcome outcome;
  outcome.path = device;
  // A run ended by a signal gets the status a shell would show: SIGTERM, 15, becomes 143.
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (WIFEXITED(status) && outcome.exitStatus <= 1) {
    // Parsed without exceptions: text that is not JSON gives a discarded value, which is no object
    // and so becomes null below.
    outcome.report = nlohmann::ordered_json::parse(out, nullptr, false);
    if (!outcome.report.is_object()) outcome.report = nullptr;
  }
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kWarningPrefix, 0) == 0) outcome.warnings.push_back(line.substr(std::strlen(kWarningPrefix)));
    // When several error lines were printed, the last one is kept.
    if (line.rfind(kErrorPrefix, 0) == 0) outcome.error = line.substr(std::strlen(kErrorPrefix));
  }
  // Makes sure that a failed outcome has an error text, even if the run printed none.
  if (outcome.exitStatus != 0 && !outcome.error) {
    outcome.error = WIFSIGNALED(status) ? "the run ended by " + signalName(WTERMSIG(status))
                                        : "the run exited with status " + std::to_string(outcome.exitStatus) +
                                              " and said nothing";
  }
  if (outcome.exitStatus == 0) outcome.error.reset();
  return outcome;
}

// Owns the devices, the running processes and the counts. A device moves from devices_ to running_
// in start and leaves through finish, or goes straight to finish when its process cannot be
// started.
class Batch {
 public:
  Batch(FileSystem& files, const BatchOptions& options, std::vector<FoundDevice> devices, JsonLinesFile& lines)
      : files_(files), options_(options), devices_(std::move(devices)), lines_(lines), progress_(devices_.size()) {
    program_ = programPath(files_);
    if (program_.empty()) throw HostError("cannot find the path of the running kbmigrate, to start its runs");
  }

  // Runs every device, `jobs` at a time; answers whether every line was
  // written.
  bool runAll(size_t jobs) {
    progress_.update(0, 0, true);
    // After a stop signal no more devices are started, but the loop goes on until the running ones
    // have ended and been counted.
    while ((next_ < devices_.size() && gStopSignal == 0) || !running_.empty()) {
      while (gStopSignal == 0 && running_.size() < jobs && next_ < devices_.size()) start(devices_[next_++]);
      // Comes after the starting loop, so that a run started just as the signal arrived is in
      // running_ and receives it too. The flag keeps later rounds from sending it again.
      if (gStopSignal != 0 && !forwarded_) {
        // Each process here has not been waited for yet, so its pid cannot have passed to another
        // process.
        for (const Run& run : running_) ::kill(run.pid, gStopSignal);
        forwarded_ = true;
      }
      // Nothing may be running if the starts failed; polling no descriptors would just wait out
      // the timeout.
      if (!running_.empty()) collect();
      progress_.update(done_, failed_);
    }
    progress_.update(done_, failed_, true);
    progress_.clear();
    return linesWritten_;
  }

  const FleetSummary& summary() const { return summary_; }
  size_t notStarted() const { return devices_.size() - next_; }

 private:
  void start(const FoundDevice& device) {
    int outFds[2], errFds[2];
    // Close-on-exec keeps these ends out of the other runs. If another run held a write end, this
    // pipe would not end until that run did. The copies made as 1 and 2 stay open in the child,
    // and the parent's write ends close when start returns.
    if (::pipe2(outFds, O_CLOEXEC) != 0) return cannotStart(device.path, errno);
    UniqueFd outRead(outFds[0]), outWrite(outFds[1]);
    if (::pipe2(errFds, O_CLOEXEC) != 0) return cannotStart(device.path, errno);
    UniqueFd errRead(errFds[0]), errWrite(errFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    // The run refuses the device when its path no longer leads to the folder
    // that the search found there.
    // Values go after "=", and the device after "--", so that none is taken
    // for an option, whatever it begins with.
    const std::string identity = std::to_string(device.identity.device) + ":" + std::to_string(device.identity.inode);
    std::vector<std::string> words{program_, "--plugin=" + options_.plugin, "run", "--json", "--quiet",
                                   "--device-identity=" + identity};
    if (options_.dryRun) words.emplace_back("--dry-run");
    if (options_.lockWait) words.push_back("--lock-wait=" + *options_.lockWait);
    words.insert(words.end(), {"--", device.path});
    // Points into the strings of `words`, which must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the result, not in errno.
    const int spawned = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return cannotStart(device.path, spawned);
    running_.push_back(Run{pid, device, std::move(outRead), std::move(errRead), {}, {}});
  }

  void cannotStart(const std::string& device, int error) {
    DeviceOutcome outcome;
    outcome.path = device;
    outcome.exitStatus = kExitFailure;
    outcome.error = std::string("cannot start the run (") + std::strerror(error) + ")";
    finish(outcome);
  }

  // Reads what the runs print, and finishes each whose output has ended.
  void collect() {
    std::vector<pollfd> fds;
    for (const Run& run : running_) {
      fds.push_back({run.out.get(), POLLIN, 0});
      fds.push_back({run.err.get(), POLLIN, 0});
    }
    // A stop signal that arrives between the check and poll() waits no
    // longer than this.
    if (::poll(fds.data(), fds.size(), 250) < 0) return;
    // Entries 2k and 2k+1 belong to running_[k], so running_ is left unchanged until this loop is
    // over. A pipe that has already ended has a negative descriptor, which poll passes over. Both
    // pipes are read as data comes, so a run cannot block on a full one while the other is
    // awaited.
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Run& run = running_[i / 2];
      UniqueFd& fd = i % 2 == 0 ? run.out : run.err;
      std::string& text = i % 2 == 0 ? run.outText : run.errText;
      char buffer[65536];
      const ssize_t n = files_.read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of output or a real error closes the pipe; an interrupted read leaves it for the
        // next round.
        fd = UniqueFd();
      }
    }
    for (auto run = running_.begin(); run != running_.end();) {
      if (run->out.valid() || run->err.valid()) {
        ++run;
        continue;
      }
      int status = 0;
      // A stop signal may interrupt the wait; without the retry the run would be judged by a
      // status that was never filled in.
      while (::waitpid(run->pid, &status, 0) < 0 && errno == EINTR) {
      }
      finish(outcomeOf(run->device.path, status, run->outText, run->errText));
      run = running_.erase(run);
    }
  }

  void finish(const DeviceOutcome& outcome) {
    ++done_;
    if (outcome.exitStatus != 0) ++failed_;
    if (!outcome.warnings.empty()) {
      progress_.clear();
      WarningLog echo(&std::cerr);
      for (const std::string& warning : outcome.warnings) echo.add(outcome.path + ": " + warning);
      progress_.redraw();
    }
    // A failed write does not stop the batch; it is remembered and makes the exit status a
    // failure.
    if (!lines_.write(jsonLineOf(outcome))) linesWritten_ = false;
    summary_.add(outcome);
  }

  FileSystem& files_;
  // Held by reference, like files_ and lines_, so the caller's objects must outlive the batch.
  const BatchOptions& options_;
  std::vector<FoundDevice> devices_;
  JsonLinesFile& lines_;
  // Declared after devices_, as the constructor takes its total from the member; the parameter has
  // been moved from by then.
  Progress progress_;
  std::string program_;
  std::vector<Run> running_;
  size_t next_ = 0, done_ = 0, failed_ = 0;
  bool forwarded_ = false;
  bool linesWritten_ = true;
  FleetSummary summary_;
};

}  // namespace

int runBatch(FileSystem& files, const BatchOptions& options, std::ostream& out) {
  const Shard shard = options.shard ? parseShard(*options.shard) : Shard{};
  const size_t jobs = options.jobs ? parseJobs(*options.jobs) : static_cast<size_t>(processorCount());
  // Called for its check alone: the value is dropped, and each run is given the text as it stands.
  if (options.lockWait) parseLockWait(*options.lockWait);
  // A plug-in that every run would refuse is refused once, before any runs.
  { const PluginLibrary plugin(options.plugin); }
  std::optional<FleetPageFile> page;
  if (options.html) {
    page.emplace(files, *options.html,
                 options.jsonLines ? std::vector{*options.jsonLines} : std::vector<std::string>{});
  }
  WarningLog warnings(&std::cerr);
  const FoundDevices found = findDevices(files, options.roots, warnings);
  if (found.devices.empty()) warnings.add("no device directory found under the roots given");
  // Opened, and so truncated, after the search: if that throws, an earlier file keeps its lines.
  JsonLinesFile lines(files, options.jsonLines);
  Batch batch(files, options, shardOf(found.devices, shard.index, shard.count), lines);
  // Until here a stop signal ends the command at once, as no run has been started.
  catchStopSignals();
  const bool linesWritten = batch.runAll(jobs);
  batch.summary().write(out);
  const bool pageWritten = !page || page->write(batch.summary());
  if (const int signal = gStopSignal; signal != 0) {
    // The raised signal ends the process without flushing streams, so the summary is flushed
    // first.
    out.flush();
    warnings.add("interrupted by " + signalName(signal) + "; " + std::to_string(batch.notStarted()) +
                 " of the devices were not started");
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  return batch.summary().anyFailed() || found.incomplete || !linesWritten || !pageWritten ? kExitFailure
                                                                                          : kExitSuccess;
}

// Reads all the inputs before printing, so that an input that throws leaves no partial summary
// behind.
int runSummarize(FileSystem& files, const std::vector<std::string>& inputs, const std::optional<std::string>& html,
                 std::ostream& out) {
  std::optional<FleetPageFile> page;
  if (html) page.emplace(files, *html, inputs);
  const FleetSummary summary = summarizeFiles(files, inputs, std::cerr, ::isatty(2) == 1);
  summary.write(out);
  const bool pageWritten = !page || page->write(summary);
  return summary.anyFailed() || !pageWritten ? kExitFailure : kExitSuccess;
}

}  // namespace kb::host
