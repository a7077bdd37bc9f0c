// Feeds arbitrary identifiers to the identifier functions and to the keyboard
// list rewrite. The first bytes choose the device, the previous version, the
// locale and the Sucheng flag; the rest is a list of identifiers, one a line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "keyboards/enabled_keyboards.h"
#include "keyboards/identifier_components.h"
#include "migrator/system_facts.h"
#include "tests/doubles/test_platform.h"

namespace {

void checkComponents(const std::string& identifier) {
  kb::KBInputModeGetSWValue(identifier);
  kb::KBInputModeGetHWValue(identifier);
  const std::string replaced = kb::KBInputModeReplacingSWValue(identifier, "X");
  // Without "sw=" the identifier comes back unchanged; with one, the new
  // value stands right after it.
  if (identifier.find("sw=") == std::string::npos && replaced != identifier) std::abort();
  if (identifier.find("sw=") != std::string::npos && replaced.find("sw=X") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  kb::testing::TestPlatform tp;
  static const int32_t kDeviceClasses[] = {0, 1, 3, 3};
  static const int64_t kVersions[] = {kb::VersionUnknown, 11, 12, 14, 15, 16, 18, -1};
  static const char* const kLocales[] = {"ja_JP", "zh_Hant_HK", "en_US", "zh_MO"};
  tp.device.ints["DeviceClassNumber"] = kDeviceClasses[data[0] & 3];
  if ((data[0] >> 2) & 1) {
    tp.device.ints["main-screen-width"] = 2048;
    tp.device.ints["main-screen-height"] = 2732;
    tp.device.floats["main-screen-scale"] = 2.0f;
  }
  const int64_t version = kVersions[data[1] & 7];
  if (version != kb::VersionUnknown) {
    tp.store.put("com.orvane.migration", "LastSystemVersion", kb::PrefValue::integer(version));
  }
  tp.locale.locale = kLocales[data[2] & 3];
  if (data[2] & 4) {
    kb::PrefDict sucheng;
    sucheng.set("zh_Hant-Cangjie", kb::PrefValue::boolean(true));
    tp.store.put("com.orvane.InputModePreferences", "SuchengCangjie", kb::PrefValue(sucheng));
  }
  tp.store.put(".GlobalPreferences", "OrvaneLanguages", kb::stringArray({(data[3] & 1) ? "ja" : "en"}));
  tp.inputModes.defaults = std::vector<std::string>{"ja_JP-Kana", "en_US@sw=QWERTY"};

  std::vector<std::string> identifiers;
  std::string current;
  for (size_t i = 4; i < size; ++i) {
    if (data[i] == '\n') {
      identifiers.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  identifiers.push_back(current);
  for (const std::string& id : identifiers) checkComponents(id);

  if (!(data[3] & 2)) tp.store.put(".GlobalPreferences", "OrvaneKeyboards", kb::stringArray(identifiers));
  kb::KBMigrateEnabledKeyboards();
  const kb::OptionalValue written = tp.store.peek(".GlobalPreferences", "OrvaneKeyboards");
  if (!(data[3] & 2) && (!written || !written->isArray())) std::abort();
  return 0;
}
