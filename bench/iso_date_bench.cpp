// Writing and reading dates in ISO 8601, as a report of a device with much
// emoji history does hundreds of thousands of times: whole seconds, and the
// shortest exact fraction of dates taken by a clock (with microseconds).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/values/iso_date.h"

namespace kb {
namespace {

// Dates of the last few years, in whole seconds or with microseconds.
std::vector<double> clockDates(bool fraction) {
  std::mt19937_64 random(2024);
  std::vector<double> dates(4096);
  for (double& date : dates) {
    const int64_t micros =
        static_cast<int64_t>(random() % uint64_t{200'000'000'000'000}) + int64_t{600'000'000'000'000};
    date = fraction ? static_cast<double>(micros) / 1e6 : static_cast<double>(micros / 1'000'000);
  }
  return dates;
}

void BM_WriteIsoDate(benchmark::State& state) {
  const std::vector<double> dates = clockDates(state.range(0) != 0);
  char text[kMaxIsoDateLength];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(writeIsoDate(dates[i++ % dates.size()], IsoFraction::Exact, text));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WriteIsoDate)->Arg(0)->Arg(1)->ArgName("fraction");

void BM_ParseIsoDate(benchmark::State& state) {
  std::vector<std::string> texts;
  char text[kMaxIsoDateLength];
  for (const double date : clockDates(state.range(0) != 0)) {
    texts.emplace_back(text, writeIsoDate(date, IsoFraction::Exact, text));
  }
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(parseIsoDate(texts[i++ % texts.size()], IsoForm::Extended));
}
BENCHMARK(BM_ParseIsoDate)->Arg(0)->Arg(1)->ArgName("fraction");

}  // namespace
}  // namespace kb

BENCHMARK_MAIN();
