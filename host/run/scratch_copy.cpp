#include "host/run/scratch_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/fs/descriptors.h"
#include "host/run/host_error.h"

namespace kb::host {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw HostError("cannot copy the device: " + what + " " + path + ": " + std::strerror(errno));
}

void copyFile(const std::string& source, const std::string& destination, mode_t mode) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) fail("cannot read", source);
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) fail("cannot create", destination);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", source);
    }
    if (n == 0) break;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("cannot write", destination);
      }
      written += w;
    }
  }
  if (::fchmod(out.get(), mode & 07777) != 0) fail("cannot set the permissions of", destination);
}

void copyLink(const std::string& source, const std::string& destination) {
  std::vector<char> target(4096);
  for (;;) {
    const ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0) fail("cannot read the link", source);
    if (static_cast<size_t>(n) < target.size()) {
      const std::string text(target.data(), static_cast<size_t>(n));
      if (::symlink(text.c_str(), destination.c_str()) != 0) fail("cannot create the link", destination);
      return;
    }
    target.resize(target.size() * 2);
  }
}

std::vector<std::string> folderEntries(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names;
  if (!fd.valid() || !listFolder(fd.get(), names)) fail("cannot list", folder);
  return names;
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) {
    throw HostError("cannot create a scratch folder " + pattern + ": " + std::strerror(errno));
  }
  path_ = buffer.data();
}

ScratchFolder::~ScratchFolder() {
  if (keep_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchFolder::removeWhenTheCommandEnds() {
  // The signals that end a command from outside. One that the command was
  // started with ignored (as `nohup` or a shell's `&` leave SIGHUP or
  // SIGINT) stays ignored, and the child alone would have ended by it.
  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGCHLD);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&awaited, signal);
  }
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &awaited, &previous);
  // What is buffered would otherwise be written twice.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    throw HostError("cannot start the dry run: " + std::string(std::strerror(error)));
  }
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return;
  }

  int status = 0;
  for (;;) {
    const int signal = ::sigwaitinfo(&awaited, nullptr);
    if (signal == SIGCHLD) {
      if (::waitpid(child, &status, WNOHANG) == child) break;
    } else if (signal > 0) {
      ::kill(child, signal);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
  }
  // The child has written and flushed all the command's output, and has
  // released everything the command held; nothing is left to do here.
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailure);
}

void copyTree(const std::string& source, const std::string& destination) {
  // An explicit stack of (source, destination) folders: the walk does not
  // recurse on the tree's depth.
  struct stat st{};
  if (::stat(source.c_str(), &st) != 0) fail("cannot read", source);
  const mode_t rootMode = st.st_mode;
  if (::mkdir(destination.c_str(), 0700) != 0) fail("cannot create", destination);
  // The copy may lie inside the source (a device directory that holds the
  // scratch folder); it is left out, or the copy would copy itself.
  if (::stat(destination.c_str(), &st) != 0) fail("cannot read", destination);
  const dev_t copyDevice = st.st_dev;
  const ino_t copyInode = st.st_ino;
  std::vector<std::pair<std::string, std::string>> folders{{source, destination}};
  std::vector<std::pair<std::string, mode_t>> folderModes{{destination, rootMode}};
  while (!folders.empty()) {
    auto [from, to] = std::move(folders.back());
    folders.pop_back();
    for (const std::string& name : folderEntries(from)) {
      const std::string src = from + "/" + name;
      const std::string dst = to + "/" + name;
      if (::lstat(src.c_str(), &st) != 0) fail("cannot read", src);
      if (S_ISDIR(st.st_mode)) {
        if (st.st_dev == copyDevice && st.st_ino == copyInode) continue;
        if (::mkdir(dst.c_str(), 0700) != 0) fail("cannot create", dst);
        folders.emplace_back(src, dst);
        folderModes.emplace_back(dst, st.st_mode);
      } else if (S_ISREG(st.st_mode)) {
        copyFile(src, dst, st.st_mode);
      } else if (S_ISLNK(st.st_mode)) {
        copyLink(src, dst);
      } else if (S_ISFIFO(st.st_mode)) {
        if (::mkfifo(dst.c_str(), st.st_mode & 07777) != 0) fail("cannot create", dst);
      }
    }
  }
  // Folder permissions last, so that a folder that its owner may not write
  // to could still be filled. Every copy stays the owner's to change and to
  // remove.
  for (const auto& [path, mode] : folderModes) {
    if (::chmod(path.c_str(), (mode & 07777) | S_IRWXU) != 0) fail("cannot set the permissions of", path);
  }
}

}  // namespace kb::host
