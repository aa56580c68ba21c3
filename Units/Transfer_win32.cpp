// Windows keeps its trusted roots in the system certificate store; there is no CA bundle file.
#include "Units/Transfer_platform.h"

void applyTrustedRoots(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}
