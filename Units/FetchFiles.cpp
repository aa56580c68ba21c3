// Stub until the bulk fetch lands.
#include "Units/DownloaderThread.h"
bool MakeFetchDirectories(const std::vector<File>&) { return true; }
bool FetchFiles(TDownloaderThread*, std::vector<File>&) { return true; }
std::string CompressText(const std::string&, int, int, int) { return {}; }
