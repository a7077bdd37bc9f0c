// The enabled keyboard list rewrite on long stored lists: every identifier
// passes every rule, and the list ends with a Romaji collapse. The rewrite
// should grow linearly with the list.
#include <benchmark/benchmark.h>

#include "keyboards/enabled_keyboards.h"
#include "tests/doubles/test_platform.h"

namespace {

using kb::PrefValue;

// One identifier for every rule, and English QWERTY keyboards for the
// collapse; a tablet in Hong Kong updated from an unknown version, with the
// Sucheng choice, passes every gate that a tablet can.
const char* const kPattern[] = {
    "ja_JP-50On",
    "ko_KO@sw=Korean",
    "vi_VN",
    "ja_JP-Kana@sw=Japanese3x3Flick",
    "zh_Hans-Pinyin@sw=AZERTY",
    "zh_Hant-HWR@sw=HWR",
    "zh_Hant-Cangjie@sw=Pinyin",
    "Cherokee@sw=US",
    "hi",
    "ja_JP-Romaji@sw=QWERTY",
    "en_JP@hw=V;sw=QWERTY",
    "en_US@sw=QWERTY",
};

PrefValue storedList(size_t count) {
  PrefValue::Array identifiers;
  identifiers.reserve(count);
  for (size_t i = 0; i < count; ++i) identifiers.emplace_back(kPattern[i % std::size(kPattern)]);
  return PrefValue(std::move(identifiers));
}

PrefValue suchengChoice() {
  kb::PrefDict choice;
  choice.set("zh_Hant-Cangjie", PrefValue::integer(1));  // a true value
  return PrefValue(std::move(choice));
}

void BM_RewriteEnabledKeyboards(benchmark::State& state) {
  kb::testing::TestPlatform tp;
  tp.device.ints["DeviceClassNumber"] = 3;
  tp.locale.locale = "zh_HK";
  const PrefValue stored = storedList(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    tp.store.put(".GlobalPreferences", "OrvaneKeyboards", stored);
    tp.store.put("com.orvane.InputModePreferences", "SuchengCangjie", suchengChoice());
    tp.store.clearOps();
    state.ResumeTiming();
    kb::KBMigrateEnabledKeyboards();
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_RewriteEnabledKeyboards)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
