// Walks a document container of 100,000 files with PosixFileManager::enumerate
// and with find(1) over the same tree, and reports how the two compare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/posix_file_manager.h"

namespace {

namespace fs = std::filesystem;

// 10 x 10 x 10 nested folders of 100 files each.
constexpr int kFanOut = 10;
constexpr int kFilesPerFolder = 100;

// The tree, built once in a temporary directory and removed at exit.
class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "kb-walk-XXXXXX").string();
    // mkdtemp fills in the X's inside the string's own buffer, so root_ is assigned only
    // afterwards, when pattern holds the real directory name.
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    library_ = root_ / "Library";
    container_ = library_ / "Mobile Documents" / "com~orvane~Lexicor";
    for (int a = 0; a < kFanOut; ++a) {
      for (int b = 0; b < kFanOut; ++b) {
        for (int c = 0; c < kFanOut; ++c) {
          const fs::path folder =
              container_ / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
          fs::create_directories(folder);
          for (int f = 0; f < kFilesPerFolder; ++f) {
            const int fd = open((folder / ("file" + std::to_string(f))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) std::abort();
            close(fd);
          }
        }
      }
    }
  }
  ~Tree() { fs::remove_all(root_); }

  const fs::path& library() const { return library_; }
  const fs::path& container() const { return container_; }

 private:
  fs::path root_, library_, container_;
};

// The function-local static is built on the first call and then shared, so both benchmarks walk
// the same files.
const Tree& tree() {
  static const Tree built;
  return built;
}

// Mean wall-clock seconds per iteration of each benchmark's last run.
double gEnumerateSeconds = 0;
double gFindSeconds = 0;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PosixFileManagerEnumerate(benchmark::State& state) {
  kb::PosixFileManager files(kb::posixFileSystem(), tree().library().string());
  const std::string container = tree().container().string();
  size_t entries = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Starting again from 0 makes the counter below report the entries of one walk, not a sum over
    // the iterations.
    entries = 0;
    files.enumerate(container, [&](const std::string&) { ++entries; }, [](const kb::FileError&) { return false; });
    benchmark::DoNotOptimize(entries);
  }
  // The library may call this function several times with different iteration counts; each call
  // overwrites the mean, so the last one stays. A loop of 2 s over 10 iterations stores 0.2.
  gEnumerateSeconds = secondsSince(start) / static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_PosixFileManagerEnumerate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindCommand(benchmark::State& state) {
  // The single quotes keep the space in "Mobile Documents" from splitting the path into two
  // arguments.
  const std::string command = "find '" + tree().container().string() + "' > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The time includes starting the shell that runs find. After a failure gFindSeconds keeps its
    // earlier value, 0 if no run has finished.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find failed");
      return;
    }
  }
  gFindSeconds = secondsSince(start) / static_cast<double>(state.iterations());
  if (gEnumerateSeconds > 0) state.counters["enumerate_over_find"] = gEnumerateSeconds / gFindSeconds;
}
// Registered after the enumerate benchmark, whose mean the ratio needs. Real time matters because
// find works in a child process, whose CPU time is not counted as this thread's.
BENCHMARK(BM_FindCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the tree up front, so that creating its files falls into no measured run.
  tree();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A mean stays 0 when a filter leaves its benchmark out, and then no comparison is printed.
  if (gEnumerateSeconds > 0 && gFindSeconds > 0) {
    std::printf("enumerate %.2f ms, find %.2f ms per walk: enumerate takes %.2fx the time of find\n",
                gEnumerateSeconds * 1e3, gFindSeconds * 1e3, gEnumerateSeconds / gFindSeconds);
  }
  return 0;
}
