// libcurl's own CA bundle (the system's certificates) is the trust store here.
#include "Units/Transfer_platform.h"

void applyTrustedRoots(CURL*) {}
