// The settings record as the launcher reads it from its resource: unscrambling, the length-prefixed
// fields, the optional key field, the flags and where data.dat lies. A record that reads is written
// back and read again unchanged, as the settings tool relies on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/errors.h"
#include "framework/msgbox.h"
#include "fuzz/fuzz_entry.h"
#include "graphics/ModuleResource.h"
#include "listformat/ListFormat.h"
#include "window/Settings.h"

namespace {
using fuzzentry::check;

bool sameFields(const SettingsFields& a, const SettingsFields& b) {
  return a.spare == b.spare && a.baseUrl == b.baseUrl && a.shortcutName == b.shortcutName &&
         a.noShortcut == b.noShortcut && a.spareFlag == b.spareFlag && a.gameExe == b.gameExe &&
         a.publicKey == b.publicKey;
}
}  // namespace

static void runOne(const uint8_t* data, size_t size) {
  const std::string stored(reinterpret_cast<const char*>(data), size);
  SettingsFields fields;
  const bool parsed = parseSettingsBlob(stored, fields);

  res::setTestResource(settingsResourceId, stored);
  try {
    const Settings s(settingsResourceId, 0.0);
    check(parsed);
    (void)listformat::storedStampPath("/opt/game/", s.gameExe);
  } catch (const Exception&) {
    check(!parsed);  // "No resource!": the launcher stops with exit code 1
  }
  msgbox::clearRecorded();

  if (parsed) {
    SettingsFields again;
    check(parseSettingsBlob(composeSettingsBlob(fields), again));
    check(sameFields(fields, again));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
