#pragma once
// Reading and replacing RCDATA resources of a launcher executable on disk (the operator tools).
// Windows only (Wine here); elsewhere every call fails with a message saying so.
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/ModuleResource.h"

constexpr uint16_t kRtString = 6;
constexpr uint16_t kRtRcData = 10;

struct RcItem {
  ResourceName name;
  std::string bytes;
  uint16_t type = kRtRcData;
};

// Writes each item as a language-neutral resource of its type of exe, replacing any copy of that
// name in any language (so the launcher cannot find an older one first). Texts are stored
// upper-cased, as resource compilers store them. False with a message naming the step and the file
// on failure; the file is then unchanged.
[[nodiscard]] bool updateRcData(const std::string& exe, const std::vector<RcItem>& items,
                                std::string& error);

// The resource of that type and name in exe (language neutral first). False when absent (error
// empty) or unreadable (error says why).
[[nodiscard]] bool readResource(const std::string& exe, uint16_t type, const ResourceName& name,
                                std::string& bytes, std::string& error);
[[nodiscard]] inline bool readRcData(const std::string& exe, const ResourceName& name,
                                     std::string& bytes, std::string& error) {
  return readResource(exe, kRtRcData, name, bytes, error);
}
