// Stub until verification lands.
#include "Units/DownloaderThread.h"
void CheckFiles(TDownloaderThread*, std::vector<File>&, int, double) {}
