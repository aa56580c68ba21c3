#pragma once
// Which addresses the launcher hands to the shell. It runs as administrator: only web pages may
// leave it, never files, shares or other registered protocols.
#include <string_view>

// True for an address that starts with "http://" or "https://" (any letter case).
[[nodiscard]] bool isWebAddress(std::string_view address);
