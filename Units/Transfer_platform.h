#pragma once
// Platform half of the transfer set-up (Transfer_posix.cpp / Transfer_win32.cpp).
#include <curl/curl.h>

// Points the handle at the trusted root certificates of the platform.
void applyTrustedRoots(CURL* handle);
