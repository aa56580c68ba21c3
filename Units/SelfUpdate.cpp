// Stub until the self-update lands.
#include "Units/DownloaderThread.h"
int SelfUpdate(TDownloaderThread*, File) { return 0; }
