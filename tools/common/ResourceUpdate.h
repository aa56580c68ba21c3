#pragma once
// Reading and replacing RCDATA resources of a launcher executable on disk (the operator tools).
// Windows only (Wine here); elsewhere every call fails with a message saying so.
#include <string>
#include <vector>

#include "graphics/ModuleResource.h"

struct RcItem {
  ResourceName name;
  std::string bytes;
};

// Writes each item as a language-neutral RCDATA resource of exe, replacing any copy of that name
// in any language (so the launcher cannot find an older one first). Texts are stored upper-cased,
// as resource compilers store them. False with a message naming the step and the file on failure;
// the file is then unchanged.
[[nodiscard]] bool updateRcData(const std::string& exe, const std::vector<RcItem>& items,
                                std::string& error);

// The RCDATA resource of that name in exe. False when absent (error empty) or unreadable (error
// says why).
[[nodiscard]] bool readRcData(const std::string& exe, const ResourceName& name, std::string& bytes,
                              std::string& error);
