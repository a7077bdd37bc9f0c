#include "platform/fs/durable_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace kb {
namespace {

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
  FileSink(FileSystem& files, int fd) : ByteSink(kWriteBuffer), files_(files), fd_(fd) {}

  // The error number of the first failed write, 0 while none failed.
  int error = 0;

 private:
  void take(std::string_view bytes) override {
    if (error == 0 && !writeAll(files_, fd_, bytes)) error = errno;
  }

  FileSystem& files_;
  int fd_;
};

// The temporary file of one replacement: closed and removed when the
// replacement ends before it was renamed over the target, by an error or
// an exception.
struct TemporaryFile {
  TemporaryFile(FileSystem& files, int folder) : files(files), folderFd(folder) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    fd = UniqueFd();
    if (!name.empty()) files.removeAt(folderFd, name, RemoveKind::File);
  }

  FileSystem& files;
  int folderFd;
  // Cleared once the file is renamed, or when it was never created.
  std::string name;
  UniqueFd fd;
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

std::optional<DurableFileError> flushFolder(FileSystem& files, int folderFd, const std::string& path) {
  if (files.flushFolder(folderFd) != 0) return DurableFileError{DurableFileError::Step::FlushFolder, errno, path};
  return std::nullopt;
}

void takeFolderOwner(FileSystem& files, int fd, int folderFd) { giveOwner(files, fd, ownerOfFolder(files, folderFd)); }

namespace {

std::optional<DurableFileError> replace(FileSystem& files, int folderFd, const std::string& folderPath,
                                        const std::string& name, const ContentWriter& writeContent,
                                        const std::optional<RecordedAttributes>& recorded, FolderFlush flush) {
  using Step = DurableFileError::Step;
  const std::string targetPath = joinPath(folderPath, name);
  if (std::optional<DurableFileError> refused = files.beforeChange(FileChange::Replace, folderFd, name, targetPath)) {
    return refused;
  }

  struct stat old {};
  bool hadTarget = files.statAt(folderFd, name, old, Follow::No) == 0 && S_ISREG(old.st_mode);

  TemporaryFile temporary(files, folderFd);
  for (int attempt = 0; attempt < 100 && !temporary.fd.valid(); ++attempt) {
    temporary.name = temporaryName(name);
    temporary.fd = files.createFileAt(folderFd, temporary.name, 0600);
    if (!temporary.fd.valid() && errno != EEXIST) break;
  }
  if (!temporary.fd.valid()) {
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
  const int fd = temporary.fd.get();
  if (recorded && recorded->owner) {
    giveOwner(files, fd, *recorded->owner);
  } else if (hadTarget) {
    giveOwner(files, fd, ownerOf(old));
  } else {
    takeFolderOwner(files, fd, folderFd);
  }
  FileSink sink(files, fd);
  writeContent(sink);
  sink.flush();
  if (sink.error != 0) return DurableFileError{Step::Write, sink.error, targetPath};
  if (recorded || hadTarget) {
    const mode_t mode =
        recorded ? permittedMode(files, fd, recorded->mode, recorded->owner) : old.st_mode & 07777;
    if (files.setMode(fd, mode) != 0) return DurableFileError{Step::Write, errno, targetPath};
  }
  if (files.flushFile(fd) != 0) return DurableFileError{Step::FlushFile, errno, targetPath};
  if (files.close(std::move(temporary.fd)) != 0) return DurableFileError{Step::Write, errno, targetPath};
  if (files.renameAt(folderFd, temporary.name, name) != 0) return DurableFileError{Step::Rename, errno, targetPath};
  temporary.name.clear();
  if (flush == FolderFlush::ByCaller) return std::nullopt;
  // Should this fail, the rename has happened: the target holds the new
  // content, only its durability is in doubt.
  return flushFolder(files, folderFd, folderPath);
}

}  // namespace

std::optional<DurableFileError> replaceFileDurably(FileSystem& files, int folderFd, const std::string& folderPath,
                                                   const std::string& name, const ContentWriter& writeContent,
                                                   FolderFlush flush) {
  return replace(files, folderFd, folderPath, name, writeContent, std::nullopt, flush);
}

std::optional<DurableFileError> replaceFileDurably(FileSystem& files, int folderFd, const std::string& folderPath,
                                                   const std::string& name, std::string_view bytes) {
  return replaceFileDurably(files, folderFd, folderPath, name, [bytes](ByteSink& out) { out.append(bytes); });
}

std::optional<DurableFileError> replaceFileDurably(FileSystem& files, int folderFd, const std::string& folderPath,
                                                   const std::string& name, std::string_view bytes,
                                                   const RecordedAttributes& recorded) {
  return replace(files, folderFd, folderPath, name, [bytes](ByteSink& out) { out.append(bytes); }, recorded,
                 FolderFlush::AfterRename);
}

std::optional<DurableFileError> replaceFileDurably(FileSystem& files, const std::string& path, std::string_view bytes) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const UniqueFd folderFd = files.openFolder(folder, Follow::Yes);
  if (!folderFd.valid()) return DurableFileError{DurableFileError::Step::OpenFolder, errno, folder};
  return replaceFileDurably(files, folderFd.get(), folder, name, bytes);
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
