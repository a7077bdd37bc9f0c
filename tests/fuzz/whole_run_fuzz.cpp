// Runs the whole migration on a small device whose domain files are the
// input: its parts, split at kSeparator, are the files of kDomains in turn
// (an empty part is no file). The device is a phone updated to build 13; the
// input-mode data is the bundled one. However damaged the files, the run
// must neither crash nor hang, and afterwards every domain file must read as
// a dictionary (in XML form only when XML holds all of it), or be byte for
// byte what it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "migrator/keyboard_migrator.h"
#include "migrator/platform_access.h"
#include "platform/files/posix_file_manager.h"
#include "platform/plist/plist_codec.h"
#include "platform/services/device_facts.h"
#include "platform/services/emoji_service_store.h"
#include "platform/services/input_mode_data.h"
#include "platform/services/softbank_transform.h"
#include "platform/services/stderr_log.h"
#include "platform/services/store_locale_service.h"
#include "platform/store/file_preference_store.h"

namespace {

constexpr std::string_view kSeparator = "\n=KBDOMAIN=\n";
constexpr const char* kDomains[] = {
    ".GlobalPreferences",
    "com.orvane.Preferences",
    "com.orvane.keyboard.preferences",
    "com.orvane.InputModePreferences",
    "com.orvane.Preferences.zh_Hant-Pinyin",
    "com.orvane.Preferences.zh_Hans-Pinyin",
    "com.orvane.EmojiPreferences",
    "com.orvane.EmojiService",
    "com.orvane.migration",
    "com.orvane.Vistrel",
    "com.orvane.quillery",
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

kb::InputModeData bundledInputModes() {
  const kb::PlistReadResult read = kb::decodePlist(readFile(std::string(KB_SOURCE_DIR) + "/data/input-modes.plist"));
  std::string error;
  std::optional<kb::InputModeData> data = read.value ? kb::InputModeData::fromPlist(*read.value, error) : std::nullopt;
  if (!data) std::abort();
  return std::move(*data);
}

// The device, made once, in memory where the system has a folder for it,
// since every run flushes what it writes; its preferences folder is emptied
// for every input, and the device is removed when the fuzzer ends.
struct ScratchDevice {
  ScratchDevice() {
    const std::filesystem::path memory = "/dev/shm";
    std::string base = ((std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path()) /
                        "whole-run-fuzz-XXXXXX")
                           .string();
    if (::mkdtemp(base.data()) == nullptr) std::abort();
    path = base;
  }
  ~ScratchDevice() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const std::filesystem::path& device() {
  static const ScratchDevice scratch;
  return scratch.path;
}

void migrate(const std::string& deviceDirectory) {
  static const kb::InputModeData inputModes = bundledInputModes();
  std::ostringstream discarded;
  kb::FilePreferenceStore store(kb::posixFileSystem(), deviceDirectory, discarded);
  kb::PrefDict devicePlist;
  devicePlist.set("BuildVersion", kb::PrefValue("13"));
  devicePlist.set("DeviceClassNumber", kb::PrefValue::integer(1));
  kb::DeviceFacts facts(devicePlist, kb::DeviceFactOverrides{});
  kb::StoreLocaleService locale(store, std::nullopt);
  kb::DataInputModes modes(inputModes, store, locale);
  kb::StoreEmojiService emoji(store);
  kb::SoftbankSmsTransform transform;
  kb::PosixFileManager files(kb::posixFileSystem(), deviceDirectory + "/Library");
  kb::StderrLogFacility log(discarded);
  kb::StderrSystemLog systemLog(discarded);

  kb::Platform services = kb::platformOf(store, facts, locale, modes, emoji, transform, files, log, systemLog);
  kb::installPlatform(&services);
  kb::KeyboardMigrator().performMigration();
  kb::installPlatform(nullptr);
  store.commitPendingWrites();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path preferences = device() / "Library" / "Preferences";
  std::filesystem::remove_all(device() / "Library");
  std::filesystem::create_directories(preferences);

  std::map<std::string, std::string> before;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (const char* domain : kDomains) {
    const size_t end = std::min(rest.find(kSeparator), rest.size());
    if (end != 0) {
      const std::string name = std::string(domain) + ".plist";
      before[name] = std::string(rest.substr(0, end));
      writeFile(preferences / name, rest.substr(0, end));
    }
    rest.remove_prefix(std::min(rest.size(), end + kSeparator.size()));
  }

  migrate(device().string());

  for (const auto& entry : std::filesystem::directory_iterator(preferences)) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = readFile(entry.path());
    const auto found = before.find(name);
    if (found != before.end() && found->second == bytes) continue;
    // Written anew: it reads as a dictionary, and as XML only when XML
    // holds all of it, as standard readers require.
    const kb::PlistReadResult read = kb::decodePlist(bytes);
    if (!read.value || !read.value->isDict()) std::abort();
    if (read.format == kb::PlistFormat::Xml && kb::findXmlUnwritable(*read.value)) std::abort();
  }
  return 0;
}
