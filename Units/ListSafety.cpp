// Stub until the list checks land.
#include "Units/DownloaderThread.h"
bool checkListSignature(TDownloaderThread*) { return true; }
bool validateListPaths(const FileSet&, const File&) { return true; }
bool selfUpdateAllowed(const DownloadSettings&) { return true; }
