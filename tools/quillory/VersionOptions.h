#pragma once
// The version options of Quillory: the operator's fields of the launcher's version resource. The
// file version stays the launcher program's own (support reads it to know which build runs).
#include <string>
#include <vector>

#include "tools/common/VersionInfo.h"

//   --product-name TEXT      ProductName (Explorer's and SmartScreen's name of the program)
//   --company TEXT           CompanyName
//   --product-version X.Y.Z  ProductVersion, text and number
extern const char kVersionOptionsHelp[];

// If args[i] is a version option, applies it to info, moves i past it and returns true. Raises
// Exception when the value is missing or not a version.
bool applyVersionOption(const std::vector<std::string>& args, size_t& i, VersionInfo& info);
// Whether args (from index 1) hold a version option.
bool hasVersionOption(const std::vector<std::string>& args);
