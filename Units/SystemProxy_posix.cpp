// Outside Windows the proxy environment variables are the system's settings; libcurl reads them.
#include "Units/SystemProxy.h"

ProxyChoice systemProxyFor(const std::string& /*url*/) { return {}; }
