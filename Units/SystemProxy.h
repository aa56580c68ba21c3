#pragma once
// The proxy the player's system names for an address (SystemProxy_win32.cpp / _posix.cpp).
#include <string>

#include "Units/ProxyChoice.h"

// The route of the run's requests to url. The proxy environment variables, when set, win (they
// are this process's own); else on Windows the user's Internet Options: the automatic detection
// and configuration script are asked first (bounded by a few seconds), then the manual proxy and
// its bypass list. Elsewhere libcurl's environment handling. Blocking: the run's thread only.
ProxyChoice systemProxyFor(const std::string& url);
