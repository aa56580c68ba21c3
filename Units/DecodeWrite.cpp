// Stub until the decoding sink lands.
#include "Units/DownloaderThread.h"
bz_stream strm{};
std::string lastReplyText;
size_t DecodeWriteCallback(char*, size_t, size_t, void*) { return 0; }
bool FileDigest(std::string, std::array<uint8_t, 16>&) { return false; }
