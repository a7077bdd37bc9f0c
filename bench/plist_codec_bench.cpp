// Loading and saving one preference domain of 10,000 to 300,000 entries in
// both property-list forms; the fitted complexity shows whether the cost
// grows linearly with the number of entries. BM_LoadList reads the same
// values as an array, which separates the codec's own cost from the cost of
// building the dictionary. BM_SaveStreamed encodes into a buffer that is
// handed on as it fills, as the store writes its files.
//
// Files named after the benchmark's own flags (bench/codec_files.sh names
// those of the heavy device of scale 1 and of the examples) are measured as
// they are, each against the plain I/O of its bytes: BM_ReadFile reads the
// file whole from the page cache, BM_DecodeFile decodes its bytes, already in
// memory, BM_EncodeFile encodes the decoded value again in the file's own
// form through the store's 1 MB buffer, and BM_WriteFile writes the file's
// bytes to a temporary file through a buffer of that size (no flush to the
// disk: that costs the same whatever made the bytes). All four count the
// file's bytes, so their rates compare directly.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/plist/plist_codec.h"

namespace kb {
namespace {

// A domain dictionary mixing strings, integers and small arrays. Keys and
// values have the same length at every size, so the file grows in proportion
// to the number of entries.
PrefValue domainOf(size_t entries) {
  PrefDict d;
  for (size_t i = 0; i < entries; ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%06zu", i);
    const std::string key = std::string("KeyboardSetting") + number;
    switch (i % 3) {
      case 0:
        d.set(key, PrefValue(std::string("value ") + number));
        break;
      case 1:
        d.set(key, PrefValue::integer(static_cast<int64_t>(i) * 7919 - 1000000));
        break;
      default:
        d.set(key, PrefValue(PrefValue::Array{PrefValue("en_US@sw=QWERTY"), PrefValue::integer(static_cast<int64_t>(i)),
                                              PrefValue::boolean(i % 2 == 0)}));
    }
  }
  return PrefValue(std::move(d));
}

PrefValue listOf(size_t entries) {
  const PrefValue domain = domainOf(entries);
  PrefValue::Array list;
  for (const PrefDict::Entry& entry : *domain.asDict()) list.push_back(entry.value);
  return PrefValue(std::move(list));
}

void load(benchmark::State& state, const PrefValue& value, PlistFormat form) {
  const std::string bytes = encodePlist(value, form);
  for (auto _ : state) {
    PlistReadResult read = decodePlist(bytes);
    benchmark::DoNotOptimize(read);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Load(benchmark::State& state, PlistFormat form) {
  load(state, domainOf(static_cast<size_t>(state.range(0))), form);
}

void BM_LoadList(benchmark::State& state, PlistFormat form) {
  load(state, listOf(static_cast<size_t>(state.range(0))), form);
}

void BM_Save(benchmark::State& state, PlistFormat form) {
  const PrefValue domain = domainOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string bytes = encodePlist(domain, form);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetComplexityN(state.range(0));
}

// Counts the bytes and drops them, through a buffer of the size the store
// writes its files through: the encoding's own cost when it is streamed.
class DiscardingSink final : public ByteSink {
 public:
  DiscardingSink() : ByteSink(size_t{1} << 20) {}

 private:
  void take(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

void BM_SaveStreamed(benchmark::State& state, PlistFormat form) {
  const PrefValue domain = domainOf(static_cast<size_t>(state.range(0)));
  DiscardingSink sink;
  for (auto _ : state) encodePlist(domain, form, sink);
  sink.flush();
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(sink.size()));
}

#define KB_DOMAIN_SIZES ->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)

BENCHMARK_CAPTURE(BM_Load, binary, PlistFormat::Binary) KB_DOMAIN_SIZES;
BENCHMARK_CAPTURE(BM_Load, xml, PlistFormat::Xml) KB_DOMAIN_SIZES;
BENCHMARK_CAPTURE(BM_LoadList, binary, PlistFormat::Binary) KB_DOMAIN_SIZES;
BENCHMARK_CAPTURE(BM_LoadList, xml, PlistFormat::Xml) KB_DOMAIN_SIZES;
BENCHMARK_CAPTURE(BM_Save, binary, PlistFormat::Binary) KB_DOMAIN_SIZES;
BENCHMARK_CAPTURE(BM_Save, xml, PlistFormat::Xml) KB_DOMAIN_SIZES;
BENCHMARK_CAPTURE(BM_SaveStreamed, binary, PlistFormat::Binary) KB_DOMAIN_SIZES;

std::string readWhole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::string bytes;
  char chunk[1 << 16];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

// A file as the benchmarks use it: its bytes, their form and their value.
struct File {
  std::string path;
  std::string bytes;
  PlistFormat form;
  PrefValue value;
};

void setFileBytes(benchmark::State& state, const File& file) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes.size()));
}

void BM_ReadFile(benchmark::State& state, const File* file) {
  std::vector<char> buffer(file->bytes.size() + 1);
  for (auto _ : state) {
    const int fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data() + got, buffer.size() - got)) > 0) got += static_cast<size_t>(n);
    close(fd);
    benchmark::DoNotOptimize(buffer.data());
    if (got != file->bytes.size()) state.SkipWithError("the file changed while it was read");
  }
  setFileBytes(state, *file);
}

void BM_DecodeFile(benchmark::State& state, const File* file) {
  for (auto _ : state) {
    PlistReadResult read = decodePlist(file->bytes);
    benchmark::DoNotOptimize(read);
  }
  setFileBytes(state, *file);
}

void BM_EncodeFile(benchmark::State& state, const File* file) {
  DiscardingSink sink;
  for (auto _ : state) {
    encodePlist(file->value, file->form, sink);
    sink.flush();
  }
  setFileBytes(state, *file);
}

// Writes through a buffer of the store's size into a file, as the store's
// durable replacement does before its flush.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd) : ByteSink(size_t{1} << 20), fd_(fd) {}

 private:
  void take(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("cannot write the benchmark's file");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  int fd_;
};

void BM_WriteFile(benchmark::State& state, const File* file) {
  char path[] = "/tmp/plist_codec_bench.XXXXXX";
  const int made = mkstemp(path);
  if (made < 0) throw std::runtime_error("cannot make a temporary file");
  close(made);
  for (auto _ : state) {
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    FileSink sink(fd);
    sink.append(file->bytes);
    sink.flush();
    close(fd);
  }
  unlink(path);
  setFileBytes(state, *file);
}

void registerFile(const File* file) {
  const std::string name = file->path.substr(file->path.rfind('/') + 1);
  benchmark::RegisterBenchmark(("BM_ReadFile/" + name).c_str(), BM_ReadFile, file);
  benchmark::RegisterBenchmark(("BM_DecodeFile/" + name).c_str(), BM_DecodeFile, file);
  benchmark::RegisterBenchmark(("BM_EncodeFile/" + name).c_str(), BM_EncodeFile, file);
  benchmark::RegisterBenchmark(("BM_WriteFile/" + name).c_str(), BM_WriteFile, file);
}

}  // namespace
}  // namespace kb

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<kb::File> files;
  files.reserve(static_cast<size_t>(argc));
  for (int i = 1; i < argc; ++i) {
    kb::File file{argv[i], kb::readWhole(argv[i]), kb::PlistFormat::Binary, {}};
    kb::PlistReadResult read = kb::decodePlist(file.bytes);
    if (!read.value) {
      std::fprintf(stderr, "%s: %s\n", argv[i], read.error.c_str());
      return 2;
    }
    file.form = read.format;
    file.value = std::move(*read.value);
    files.push_back(std::move(file));
  }
  for (const kb::File& file : files) kb::registerFile(&file);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
