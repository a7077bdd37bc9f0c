#include "platform/fs/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/fs/descriptors.h"
#include "platform/fs/file_change_hook.h"

namespace kb {
namespace {

// The environment switches, read once per process: a forked child reads
// them afresh and counts its own durable steps from 1.
struct Switches {
  pid_t readBy = 0;
  uint64_t crashAt = 0;  // 0: never
  uint64_t steps = 0;
  std::string tracePath;

  void readIfNewProcess() {
    pid_t self = ::getpid();
    if (readBy == self) return;
    readBy = self;
    steps = 0;
    crashAt = 0;
    if (const char* at = std::getenv("KBMIGRATE_CRASH_AT")) {
      char* end = nullptr;
      errno = 0;
      unsigned long long n = std::strtoull(at, &end, 10);
      if (errno == 0 && end != at && *end == '\0') crashAt = n;
    }
    const char* trace = std::getenv("KBMIGRATE_WRITE_TRACE");
    tracePath = trace ? trace : "";
  }
};

std::mutex switchesMutex;
Switches processSwitches;

// Counts one durable step and kills the process when it is the one chosen by
// KBMIGRATE_CRASH_AT.
void beginDurableStep() {
  std::lock_guard<std::mutex> hold(switchesMutex);
  processSwitches.readIfNewProcess();
  if (++processSwitches.steps == processSwitches.crashAt) ::kill(::getpid(), SIGKILL);
}

std::string tracePath() {
  std::lock_guard<std::mutex> hold(switchesMutex);
  processSwitches.readIfNewProcess();
  return processSwitches.tracePath;
}

void traceReplacement(const std::string& target, size_t size) {
  std::string path = tracePath();
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = "replace " + target + " " + std::to_string(size) + "\n";
  // One write call, so that lines of concurrent processes do not interleave.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr size_t kSuffixLength = 6;
constexpr size_t kMaxFileName = 255;

bool isSuffixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // splitmix64 finaliser: spreads every input bit over the suffix.
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string out;
  for (size_t i = 0; i < kSuffixLength; ++i) {
    out += kAlphabet[x % 62];
    x /= 62;
  }
  return out;
}

// "." + as much of `name` as fits + ".tmp-XXXXXX", within the file-name limit.
std::string temporaryName(const std::string& name) {
  size_t room = kMaxFileName - 1 - kTemporaryMarker.size() - kSuffixLength;
  return "." + name.substr(0, room) + std::string(kTemporaryMarker) + randomSuffix();
}

// The size of the buffer through which content goes to the temporary file.
constexpr size_t kWriteBuffer = size_t{1} << 20;

// Writes the content to the temporary file. The first failed write is kept;
// what comes after it is dropped, and the replacement fails at its end.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd) : ByteSink(kWriteBuffer), fd_(fd) {}

  // The error number of the first failed write, 0 while none failed.
  int error = 0;

 private:
  void take(std::string_view bytes) override {
    if (error == 0 && !writeAll(fd_, bytes)) error = errno;
  }

  int fd_;
};

// The temporary file of one replacement: closed and removed when the
// replacement ends before it was renamed over the target, by an error or
// an exception.
struct TemporaryFile {
  explicit TemporaryFile(int folder) : folderFd(folder) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlinkat(folderFd, name.c_str(), 0);
  }

  int folderFd;
  // Cleared once the file is renamed, or when it was never created.
  std::string name;
  int fd = -1;
};

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

const char* stepText(DurableFileError::Step step) {
  switch (step) {
    case DurableFileError::Step::OpenFolder:
      return "cannot open the folder";
    case DurableFileError::Step::CreateTemporary:
      return "cannot create a temporary file to replace";
    case DurableFileError::Step::Write:
      return "cannot write";
    case DurableFileError::Step::FlushFile:
      return "cannot flush";
    case DurableFileError::Step::Rename:
      return "cannot rename over";
    case DurableFileError::Step::FlushFolder:
      return "cannot flush the folder";
  }
  return "cannot replace";
}

}  // namespace

std::string DurableFileError::message() const {
  return std::string(stepText(step)) + " " + path + ": " + std::strerror(code);
}

std::optional<DurableFileError> flushFolder(int folderFd, const std::string& path) {
  beginDurableStep();
  if (::fsync(folderFd) != 0) return DurableFileError{DurableFileError::Step::FlushFolder, errno, path};
  return std::nullopt;
}

void takeFolderOwner(int fd, int folderFd) { giveOwner(fd, ownerOfFolder(folderFd)); }

namespace {

std::optional<DurableFileError> replace(int folderFd, const std::string& folderPath, const std::string& name,
                                        const ContentWriter& writeContent, Flush flush,
                                        const std::optional<RecordedAttributes>& recorded) {
  using Step = DurableFileError::Step;
  const std::string targetPath = joinPath(folderPath, name);
  if (std::optional<DurableFileError> refused = beforeFileChange(FileChange::Replace, folderFd, name, targetPath)) {
    return refused;
  }

  struct stat old {};
  bool hadTarget = ::fstatat(folderFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);

  TemporaryFile temporary(folderFd);
  for (int attempt = 0; attempt < 100 && temporary.fd < 0; ++attempt) {
    temporary.name = temporaryName(name);
    temporary.fd =
        ::openat(folderFd, temporary.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (temporary.fd < 0 && errno != EEXIST) break;
  }
  if (temporary.fd < 0) {
    // Named by its target: the temporary's name is random, and the same
    // failure on many devices reads the same.
    DurableFileError error{Step::CreateTemporary, errno, targetPath};
    // Not ours to remove.
    temporary.name.clear();
    return error;
  }

  // The owner first, the content next and the permission bits last, so that
  // the file never holds content under bits that were not meant for it.
  // Kept from the file replaced (when the process may give its owner), or
  // as recorded, or else the folder's owner and mode 0600.
  if (recorded && recorded->owner) {
    giveOwner(temporary.fd, *recorded->owner);
  } else if (hadTarget) {
    giveOwner(temporary.fd, ownerOf(old));
  } else {
    takeFolderOwner(temporary.fd, folderFd);
  }
  FileSink sink(temporary.fd);
  writeContent(sink);
  sink.flush();
  if (sink.error != 0) return DurableFileError{Step::Write, sink.error, targetPath};
  if (recorded || hadTarget) {
    const mode_t mode = recorded ? permittedMode(temporary.fd, recorded->mode, recorded->owner) : old.st_mode & 07777;
    if (::fchmod(temporary.fd, mode) != 0) return DurableFileError{Step::Write, errno, targetPath};
  }
  if (flush == Flush::ToDisk) {
    beginDurableStep();
    if (::fsync(temporary.fd) != 0) return DurableFileError{Step::FlushFile, errno, targetPath};
  }
  const int fd = temporary.fd;
  temporary.fd = -1;
  if (::close(fd) != 0) return DurableFileError{Step::Write, errno, targetPath};
  beginDurableStep();
  if (::renameat(folderFd, temporary.name.c_str(), folderFd, name.c_str()) != 0) {
    return DurableFileError{Step::Rename, errno, targetPath};
  }
  temporary.name.clear();
  if (flush == Flush::ToDisk) {
    // Should this fail, the rename has happened: the target holds the new
    // content, only its durability is in doubt.
    if (std::optional<DurableFileError> error = flushFolder(folderFd, folderPath)) return error;
  }
  traceReplacement(targetPath, sink.size());
  return std::nullopt;
}

}  // namespace

std::optional<DurableFileError> replaceFileDurably(int folderFd, const std::string& folderPath,
                                                   const std::string& name, const ContentWriter& writeContent,
                                                   Flush flush) {
  return replace(folderFd, folderPath, name, writeContent, flush, std::nullopt);
}

std::optional<DurableFileError> replaceFileDurably(int folderFd, const std::string& folderPath,
                                                   const std::string& name, std::string_view bytes) {
  return replaceFileDurably(folderFd, folderPath, name, [bytes](ByteSink& out) { out.append(bytes); });
}

std::optional<DurableFileError> replaceFileDurably(int folderFd, const std::string& folderPath,
                                                   const std::string& name, std::string_view bytes,
                                                   const RecordedAttributes& recorded) {
  return replace(folderFd, folderPath, name, [bytes](ByteSink& out) { out.append(bytes); }, Flush::ToDisk,
                 recorded);
}

std::optional<DurableFileError> replaceFileDurably(const std::string& path, std::string_view bytes) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return DurableFileError{DurableFileError::Step::OpenFolder, errno, folder};
  auto result = replaceFileDurably(folderFd, folder, name, bytes);
  ::close(folderFd);
  return result;
}

bool isDurableTemporaryName(std::string_view name) {
  if (name.size() < 1 + kTemporaryMarker.size() + kSuffixLength || name.front() != '.') return false;
  std::string_view tail = name.substr(name.size() - kSuffixLength - kTemporaryMarker.size());
  if (tail.substr(0, kTemporaryMarker.size()) != kTemporaryMarker) return false;
  for (char c : tail.substr(kTemporaryMarker.size())) {
    if (!isSuffixChar(c)) return false;
  }
  return true;
}

}  // namespace kb
