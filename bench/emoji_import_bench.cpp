// The import of legacy emoji defaults with N recents and 4N usage-history
// entries into the emoji preferences service over the preference store.
#include <benchmark/benchmark.h>

#include <string>

#include "emoji/emoji_import.h"
#include "platform/services/emoji_service_store.h"
#include "tests/doubles/test_platform.h"

namespace {

using kb::PrefDict;
using kb::PrefValue;

// The i-th emoji string; every fourth recent repeats an earlier one, and the
// usage history holds the recents among four times as many entries.
std::string emojiString(int64_t i) { return "\xF0\x9F\x98\x80" + std::to_string(i); }

PrefValue emojiDefaults(int64_t n) {
  PrefValue::Array recents;
  recents.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) recents.emplace_back(emojiString(i % 4 == 3 ? i / 2 : i));
  PrefDict history;
  history.reserve(static_cast<size_t>(4 * n));
  for (int64_t i = 0; i < 4 * n; ++i) history.set(emojiString(i), PrefValue::Array{PrefValue::date(1e8 + i)});
  PrefDict typingNames;
  for (int64_t i = 0; i < n; i += 5) typingNames.set(emojiString(i), PrefValue::Array{PrefValue("name")});
  PrefDict record;
  record.set("RecentsKey", PrefValue(std::move(recents)));
  record.set("UsageHistoryKey", PrefValue(std::move(history)));
  record.set("TypingNamesKey", PrefValue(std::move(typingNames)));
  PrefDict defaults;
  defaults.set("EmojiRecentsDefaultsKey", PrefValue(std::move(record)));
  return PrefValue(std::move(defaults));
}

void BM_ImportEmojiDefaults(benchmark::State& state) {
  kb::testing::TestPlatform tp;
  kb::StoreEmojiService service(tp.store);
  tp.services.emojiService = &service;
  const PrefValue defaults = emojiDefaults(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    tp.store.clearOps();
    tp.store.put("com.orvane.EmojiPreferences", "DidMigrateToGLF", PrefValue::boolean(false));
    tp.store.put("com.orvane.EmojiPreferences", "EmojiDefaultsKey", defaults);
    tp.store.put(kb::kEmojiServiceDomain, "RecentEmoji", PrefValue::Array());
    tp.store.put(kb::kEmojiServiceDomain, "EmojiUsages", PrefDict());
    tp.store.put(kb::kEmojiServiceDomain, "EmojiTypingNames", PrefDict());
    state.ResumeTiming();
    kb::KBImportEmojiDefaults();
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ImportEmojiDefaults)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
