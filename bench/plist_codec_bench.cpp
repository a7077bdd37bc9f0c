// Loading and saving one preference domain of 10,000 to 300,000 entries in
// both property-list forms; the fitted complexity shows whether the cost
// grows linearly with the number of entries. BM_LoadList reads the same
// values as an array, which separates the codec's own cost from the cost of
// building the dictionary. BM_SaveStreamed encodes into a buffer that is
// handed on as it fills, as the store writes its files.
#include <benchmark/benchmark.h>

#include <cstdio>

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

}  // namespace
}  // namespace kb

BENCHMARK_MAIN();
