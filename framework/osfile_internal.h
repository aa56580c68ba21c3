#pragma once
// Shared between osfile.cpp and the platform files.
#include <string>

namespace fsx::detail {
extern const char kSep;                           // the native separator
std::string nativePath(const std::string& path);  // separators made native
void setLastError(unsigned long code);            // stored per thread for lastOsError()
}  // namespace fsx::detail
