#pragma once
// The version resource of a launcher (VS_VERSIONINFO, resource type 16, id 1): the numbers
// Explorer's properties show and the strings of one language, written and read in the system's
// binary layout so the operator tools can change the operator's fields of a built launcher.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr uint16_t kRtVersion = 16;

struct VersionInfo {
  std::array<uint16_t, 4> fileVersion{};
  std::array<uint16_t, 4> productVersion{};
  std::string language = "040904B0";  // the string table's key: U.S. English, Unicode
  std::vector<std::pair<std::string, std::string>> strings;  // UTF-8, in order

  // The value of a string, or nothing.
  std::optional<std::string> text(std::string_view key) const;
  // Replaces a string's value, or adds it at the end.
  void setText(const std::string& key, const std::string& value);
};

// The resource's bytes.
std::string encodeVersionInfo(const VersionInfo& info);
// Reads a resource; false when the bytes are not a version resource.
bool decodeVersionInfo(std::string_view bytes, VersionInfo& info);
// "1.2.3" or "1.2.3.4", each part 0 to 65535; nothing otherwise.
std::optional<std::array<uint16_t, 4>> versionNumber(std::string_view text);
// "1.2.3.4".
std::string versionText(const std::array<uint16_t, 4>& v);
