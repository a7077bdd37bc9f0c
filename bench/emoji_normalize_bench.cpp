// Normalisation of legacy emoji defaults with N recents and N usage-history
// entries, through the generated SoftBank table.
#include <benchmark/benchmark.h>

#include <string>

#include "emoji/emoji_normalization.h"
#include "platform/services/softbank_transform.h"
#include "tests/doubles/test_platform.h"

namespace {

using kb::PrefDict;
using kb::PrefValue;

// The i-th emoji string: a mix of SoftBank characters, selector characters and
// plain text, every fourth one a repeat of an earlier one.
std::string emojiString(int64_t i) {
  static const char* const kSoftbank[] = {"\xEE\x80\x81", "\xEE\x81\x8A", "\xEE\x90\x95", "\xEE\x94\x93"};
  static const char* const kSelectorCharacters[] = {"\xE2\x98\xB9", "\xE2\x98\x9D", "\xE2\x9C\x8C", "\xE2\x9C\x8D"};
  // Halving ends because each index is smaller than the last and 0 does not take this branch: 7
  // leads to 3, then to 1, so all three give the same string.
  if (i % 4 == 3) return emojiString(i / 2);
  switch (i % 3) {
    case 0:
      return kSoftbank[i % 4] + std::to_string(i);
    case 1:
      // Only 1 and 4 give a bare selector character, as 7 is a repeat; from 10 on the result is
      // text such as "e10".
      return i < 8 ? std::string(kSelectorCharacters[i % 4]) : "e" + std::to_string(i);
    default:
      return "\xF0\x9F\x98\x80" + std::to_string(i);
  }
}

PrefValue emojiDefaults(int64_t n) {
  PrefValue::Array recents;
  recents.reserve(static_cast<size_t>(n));
  PrefDict history;
  for (int64_t i = 0; i < n; ++i) {
    recents.emplace_back(emojiString(i));
    // The suffix gives a repeat a key apart from the string it repeats: 3 is stored under the
    // string of 1 plus "h".
    history.set(emojiString(i) + (i % 4 == 3 ? "h" : ""), PrefValue::Array{PrefValue::integer(i)});
  }
  PrefDict skinTones;
  // A single entry at every n, so this part adds no growth to the measurement.
  skinTones.set("\xE2\x9C\x8D", PrefValue("\xE2\x9C\x8D"));
  PrefDict record;
  record.set("RecentsKey", PrefValue(std::move(recents)));
  record.set("UsageHistoryKey", PrefValue(std::move(history)));
  record.set("UIKeyboardSkinToneBaseKeyPreferences", PrefValue(std::move(skinTones)));
  PrefDict defaults;
  defaults.set("EmojiRecentsDefaultsKey", PrefValue(std::move(record)));
  return PrefValue(std::move(defaults));
}

void BM_NormalizeEmojiDefaults(benchmark::State& state) {
  kb::testing::TestPlatform tp;
  kb::SoftbankSmsTransform transform;
  // The service must be in place before the first call below, and the transform lives until the
  // function returns.
  tp.services.stringTransform = &transform;
  const PrefValue defaults = emojiDefaults(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    tp.store.clearOps();
    // The defaults are stored afresh while the timer is paused, so each iteration starts from the
    // same input and the cost of preparing it is left out.
    tp.store.put("com.orvane.EmojiPreferences", "EmojiDefaultsKey", defaults);
    state.ResumeTiming();
    kb::KBNormalizeEmojiDefaults();
  }
  state.SetComplexityN(state.range(0));
}

// Steps of about three make a departure from linear growth visible in the fit.
BENCHMARK(BM_NormalizeEmojiDefaults)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
