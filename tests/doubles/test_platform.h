// A complete set of platform doubles, installed for the lifetime of the object.
#pragma once

#include "migrator/platform_access.h"
#include "tests/doubles/fake_services.h"
#include "tests/doubles/memory_preference_store.h"

namespace kb::testing {

struct TestPlatform {
  TestPlatform();
  ~TestPlatform();
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  MemoryPreferenceStore store;
  FakeDeviceFacts device;
  FakeLocaleService locale;
  FakeInputModes inputModes;
  RecordingLogFacility log;
  RecordingSystemLog systemLog;
  RecordingEmojiService emoji;
  MapStringTransform transform;
  ScriptedFileManager files;
  // The services handed to the plug-in; a test may point one elsewhere, for
  // example at a wrapper that injects a fault.
  Platform services;
};

}  // namespace kb::testing
