// Test doubles of the platform services other than the store.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/interfaces/platform.h"
#include "platform/services/input_mode_data.h"

namespace kb::testing {

// Device properties, the internal-variant answer and the build version, as
// plain fields.
class FakeDeviceFacts : public DeviceProperties, public SystemVariant, public MigrationHost {
 public:
  int32_t int32Property(const std::string& name, int32_t fallback) override;
  float float32Property(const std::string& name, float fallback) override;
  bool isInternalVariant(const std::string& subsystem) override;
  std::optional<std::string> currentBuildVersionString() override { return build; }

  std::map<std::string, int32_t> ints;
  std::map<std::string, float> floats;
  bool internal = false;
  std::vector<std::string> internalQueries;  // subsystems asked, in order
  std::optional<std::string> build;
};

class FakeLocaleService : public LocaleService {
 public:
  std::vector<std::string> preferredLanguages() override { return languages; }
  std::optional<Locale> currentLocale() override {
    return locale ? std::optional<Locale>(Locale(*locale)) : std::nullopt;
  }

  std::vector<std::string> languages;
  std::optional<std::string> locale;
};

// The system's input-mode services over data that the test fills in
// (data(): its modes are the valid system input modes, with their
// properties, and its keyboard preference keys are those listed for the
// keyboard domain), with the user's enabled keyboards and the locale's
// default keyboards given as fields, and the keyboard-settings controller
// recording what it is asked.
class FakeInputModes : public DataInputModes {
 public:
  FakeInputModes(PreferenceStore& store, LocaleService& locale);

  std::optional<std::vector<std::string>> enabledInputModeIdentifiers() override { return enabled; }
  std::optional<std::vector<std::string>> defaultEnabledInputModesForCurrentLocale() override { return defaults; }
  std::vector<std::string> configuredPreferencesForDomain(const std::string& domain) override;
  void setAutocorrectionEnabled(bool enabled) override { autocorrectionCalls.push_back(enabled); }

  InputModeData& data() { return data_; }

  std::optional<std::vector<std::string>> enabled;
  std::optional<std::vector<std::string>> defaults;
  std::vector<std::string> configuredDomainsAsked;
  std::vector<bool> autocorrectionCalls;
};

class RecordingLogFacility : public LogFacility {
 public:
  bool isEnabled(const LogHandle& handle, LogLevel level) override;
  void write(const LogHandle& handle, LogLevel level, const std::string& message) override;

  bool enabled = true;
  int enabledQueries = 0;
  std::vector<std::string> lines;
  std::vector<LogLevel> levels;
  std::set<std::string> handles;  // "subsystem:category" of every line written
};

class RecordingSystemLog : public SystemLog {
 public:
  void write(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
};

// Every call of every object it creates, in order, as text: "create",
// "readEmojiDefaults", "migrateFromMajorOSVersion 12", ...
class RecordingEmojiService : public EmojiPreferencesService {
 public:
  std::unique_ptr<GLFEmojiPreferences> create() override;
  std::vector<std::string> calls;
  // What writeEmojiDefaults answers.
  bool storesDefaults = true;
};

// Replaces whole texts: each key found in the string is replaced by its value
// (reverse direction only), for the transliterator it is built for.
class MapStringTransform : public StringTransform {
 public:
  bool transform(std::string& text, const std::string& transliteratorId, bool reverse) override;

  std::string transliterator = "Any-SoftbankSMS";
  std::map<std::string, std::string> reverseMap;
  int calls = 0;
};

// A file manager that replays a scripted walk: the entries in order, then an
// optional error, and removals that fail for chosen paths.
class ScriptedFileManager : public FileManager {
 public:
  std::optional<std::string> userLibraryDirectory() override { return library; }
  void enumerate(const std::string& directory, const std::function<void(const std::string&)>& visit,
                 const std::function<bool(const FileError&)>& onError) override;
  std::optional<FileError> removeItem(const std::string& path) override;

  std::optional<std::string> library = std::string("/device/Library");
  std::vector<std::string> entries;
  // When set, reported after this many entries (the rest follow if the
  // handler asks to go on).
  std::optional<size_t> errorAfter;
  std::set<std::string> failingRemovals;
  std::vector<std::string> enumeratedDirectories;
  std::vector<std::string> removalAttempts;
};

}  // namespace kb::testing
