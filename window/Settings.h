#pragma once
// The launcher's configuration: one scrambled RCDATA resource inside the executable (written by the
// settings tool Quillory), plus the stamp of the last successful update read from data.dat.
//
// Blob: length-prefixed UTF-16LE texts back to back (16-bit little-endian count of code units, then
// the units): spare, baseUrl, shortcutName, noShortcut, spareFlag, gameExe, and optionally a
// seventh, the operator's public key (empty or 64 hex digits), and after it optionally an eighth,
// the default speed limit (as parseSpeed reads it; empty or "0": none). Readers that know only six
// fields stop after the sixth, so the later ones keep the format compatible; an eighth needs a
// seventh before it, written empty when there is no key. (A reader that knows only seven fields
// takes a blob with an eighth for one without a key.) Stored byte i = blob byte i XOR
// settingsScrambleTable[i mod 512].
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Units/file_utils.h"  // readStoredTimestamp

constexpr uint16_t settingsResourceId = 64832;
extern const std::array<uint8_t, 512> settingsScrambleTable;

// The texts as stored, in blob order: what the settings tool writes and reads back.
struct SettingsFields {
  std::string spare;
  std::string baseUrl;
  std::string shortcutName;
  std::string noShortcut = "0";
  std::string spareFlag = "0";
  std::string gameExe;
  std::optional<std::string> publicKey;   // the seventh field; absent in six-field blobs
  std::optional<std::string> speedLimit;  // the eighth field; absent in older blobs
};

// XORs bytes with the table from byte 0; the same call undoes it.
void scrambleSettings(std::string& bytes);

// Field reader: reads the field at pos of the plain blob and moves pos past it. False, with pos and
// text unchanged, when the count or the units run past the end.
[[nodiscard]] bool readSettingsField(const std::string& plain, size_t& pos, std::u16string& text);

// Unscrambles and reads a stored blob. False when it is malformed: empty, or a count running past
// the end within the six fields. Bytes after the sixth field that are not one or two whole fields
// are ignored; a key that is not 64 hex digits, or a speed limit parseSpeed refuses, is absent.
[[nodiscard]] bool parseSettingsBlob(const std::string& stored, SettingsFields& out);

// The stored (scrambled) blob. Raises Exception when a text holds more than 65,535 UTF-16 units.
std::string composeSettingsBlob(const SettingsFields& fields);

// Empty or 64 hex digits.
bool isPublicKeyText(const std::string& text);
// Empty (none) or a speed parseSpeed reads.
bool isSpeedLimitText(const std::string& text);
// The bytes per second a speed limit field asks for; 0 when it is absent, empty, "0" or unreadable.
int64_t speedLimitOf(const std::optional<std::string>& field);

// What the tools refuse to write, as a sentence naming the value; "" when the fields are fine.
std::string settingsFieldsProblem(const SettingsFields& fields);

struct Settings {
  std::string spare;
  std::string baseUrl;       // must end with "/" (the update run refuses it otherwise)
  std::string shortcutName;  // desktop shortcut's name without ".lnk"; empty: no shortcut
  std::string gameExe;       // relative to the launcher's folder, "\" separators
  bool noShortcut = false;   // text other than "0"
  bool spareFlag = false;    // text other than "0"
  double storedTimestamp = 0.0;
  std::string publicKey;   // the operator's Ed25519 key in hex; empty: none
  int64_t speedLimit = 0;  // the operator's default, bytes per second; 0: none

  Settings() = default;
  // Reads the resource with that id. A missing or malformed resource shows "No settings. Please
  // use Quillory.exe" (caption "Error") and raises Exception("No resource!").
  Settings(uint16_t resourceId, double storedTimestamp);

  static Settings fromFields(const SettingsFields& fields, double storedTimestamp);
};

// The process-wide record, filled once by LoadSettings.
extern Settings appSettings;

// Fills appSettings from resource 64832 and data.dat. False when anything failed (no message of its
// own beyond the missing-resource box); the caller ends the process with exit code 1.
bool LoadSettings();
// LoadSettings with the launcher's folder (with its trailing separator) and the target given.
bool loadSettingsInto(Settings& target, uint16_t resourceId, const std::string& launcherDir);

// Writes the desktop shortcut to the running launcher unless the settings say not to.
void writeDesktopShortcut(const Settings& settings);
