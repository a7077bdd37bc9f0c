/*
 * Test doubles that answer from fields set by the test and record how they were called. Lookups
 * fall back like the real interface asks, while loggers, emoji preferences and the file manager
 * append to lists in call order, which tests compare whole. Failures are scripted through fields
 * such as errorAfter and failingRemovals, so no real files or settings are touched.
 */
#include "tests/doubles/fake_services.h"

#include <cerrno>

namespace kb::testing {

int32_t FakeDeviceFacts::int32Property(const std::string& name, int32_t fallback) {
  auto it = ints.find(name);
  return it == ints.end() ? fallback : it->second;
}

float FakeDeviceFacts::float32Property(const std::string& name, float fallback) {
  auto it = floats.find(name);
  return it == floats.end() ? fallback : it->second;
}

bool FakeDeviceFacts::isInternalVariant(const std::string& subsystem) {
  internalQueries.push_back(subsystem);
  return internal;
}

// Starts from empty input-mode data, so a test has to supply what it needs.
FakeInputModes::FakeInputModes(PreferenceStore& store, LocaleService& locale)
    : DataInputModes(InputModeData{}, store, locale) {}

std::vector<std::string> FakeInputModes::configuredPreferencesForDomain(const std::string& domain) {
  configuredDomainsAsked.push_back(domain);
  return DataInputModes::configuredPreferencesForDomain(domain);
}

bool RecordingLogFacility::isEnabled(const LogHandle&, LogLevel) {
  ++enabledQueries;
  return enabled;
}

// Records the message whatever `enabled` says. A test that turns logging off and sees no line
// therefore shows that the caller asked isEnabled first.
void RecordingLogFacility::write(const LogHandle& handle, LogLevel level, const std::string& message) {
  lines.push_back(message);
  levels.push_back(level);
  handles.insert(handle.subsystem + ":" + handle.category);
}

namespace {

// Writes into the list of the service that created it, held by reference, so that service must
// outlive this object.
class RecordingEmojiPreferences : public GLFEmojiPreferences {
 public:
  RecordingEmojiPreferences(std::vector<std::string>& calls, bool storesDefaults)
      : calls_(calls), storesDefaults_(storesDefaults) {}
  void readEmojiDefaults() override { calls_.push_back("readEmojiDefaults"); }
  bool writeEmojiDefaults() override {
    calls_.push_back("writeEmojiDefaults");
    return storesDefaults_;
  }
  void migrateFromMajorOSVersion(int64_t version) override {
    calls_.push_back("migrateFromMajorOSVersion " + std::to_string(version));
  }
  void migrateInDidDisplaySkinToneHelp(bool shown) override {
    calls_.push_back(std::string("migrateInDidDisplaySkinToneHelp ") + (shown ? "1" : "0"));
  }
  void migrateInPreviouslyUsedCategory(const std::string& category) override {
    calls_.push_back("migrateInPreviouslyUsedCategory " + category);
  }
  void migrateInPreviouslyUsedCategoryIndexes(const PrefDict& indexes) override {
    calls_.push_back("migrateInPreviouslyUsedCategoryIndexes " + PrefValue(indexes).description());
  }
  void migrateInSkinTonePreferences(const PrefDict& preferences) override {
    calls_.push_back("migrateInSkinTonePreferences " + PrefValue(preferences).description());
  }
  void migrateInRecentEmoji(const std::string& emoji, const OptionalValue& usages,
                            const OptionalValue& typingNames) override {
    calls_.push_back("migrateInRecentEmoji " + emoji + " " + describe(usages) + " " + describe(typingNames));
  }

 private:
  std::vector<std::string>& calls_;
  bool storesDefaults_;
};

}  // namespace

// Every created object shares one list, so calls on several of them appear in one sequence after
// their "create" entries.
std::unique_ptr<GLFEmojiPreferences> RecordingEmojiService::create() {
  calls.push_back("create");
  return std::make_unique<RecordingEmojiPreferences>(calls, storesDefaults);
}

bool MapStringTransform::transform(std::string& text, const std::string& transliteratorId, bool reverse) {
  ++calls;
  // A wrong transliterator or direction leaves the text as it was, yet the call has been counted.
  if (transliteratorId != transliterator || !reverse) return false;
  for (const auto& [from, to] : reverseMap) {
    // An empty search string is found at every position, so the loop below would not end.
    if (from.empty()) continue;
    // The search resumes after the inserted text, so a replacement is not replaced again: with "a"
    // to "aa", the text "a" becomes "aa" and the search goes on at 2.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return true;
}

void ScriptedFileManager::enumerate(const std::string& directory,
                                    const std::function<void(const std::string&)>& visit,
                                    const std::function<bool(const FileError&)>& onError) {
  enumeratedDirectories.push_back(directory);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The error comes before the entry with that index: with two entries, 1 reports it between
    // them. If onError answers true, the walk goes on with that same entry.
    if (errorAfter && *errorAfter == i) {
      if (!onError(FileError::fromErrno(directory, EACCES, "enumerate"))) return;
    }
    visit(entries[i]);
  }
  // An index at or past the end reports the error after the last visit, or at once for an empty
  // list. The answer no longer matters, as nothing is left to visit.
  if (errorAfter && *errorAfter >= entries.size()) onError(FileError::fromErrno(directory, EACCES, "enumerate"));
}

std::optional<FileError> ScriptedFileManager::removeItem(const std::string& path) {
  // Recorded before the outcome is decided, so failed attempts are listed too.
  removalAttempts.push_back(path);
  if (failingRemovals.count(path)) return FileError::fromErrno(path, EPERM, "remove");
  return std::nullopt;
}

}  // namespace kb::testing
