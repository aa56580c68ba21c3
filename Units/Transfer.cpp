// Stub until the transfer layer lands.
#include "Units/DownloaderThread.h"
CURL* transfer = nullptr;
void prepareTransfer(CURL*, TDownloaderThread*, curl_write_callback) {}
size_t onHeader(char*, size_t size, size_t count, void*) { return size * count; }
size_t onListData(char*, size_t size, size_t count, void*) { return size * count; }
std::string formatSpeed(double) { return {}; }
std::string formatProgress(int64_t, int64_t) { return {}; }
std::string escapeUrl(const std::string& bytes) { return bytes; }
void sampleSpeed(TDownloaderThread*) {}
