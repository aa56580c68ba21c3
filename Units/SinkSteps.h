#pragma once
// The sink's steps that its two halves share: the single decoder's (DecodeSink.cpp) and the
// parallel decoder's (ParallelSink.cpp). Only the sink includes this.
#include <cstddef>
#include <cstdint>

class DownloadSession;
class TDownloaderThread;

namespace sink {

// Whether the open temporary is the entry whose stream comes next.
bool receivingEntry(const TDownloaderThread* thr);
// Waits for the queued blocks; false after the failure's box.
bool finishWrites(DownloadSession& s);
// A GET carries one file: once its stream has ended, the reply holds nothing else.
bool pastGetsFile(TDownloaderThread* thr);
// Bytes after a GET's file: refused at once, never held or decoded into the next entry.
void failPastGetsFile(DownloadSession& s);
// Opens the file of a later entry (the first one is opened on the phase's first data).
bool openNextEntry(TDownloaderThread* thr);
// The stream of the current entry has ended: digest checked, file staged or dropped.
void finishEntry(TDownloaderThread* thr);
// The single decoder over data[from, total): decoded, digested and written entry by entry. False
// when the transfer is to stop (the failure is set or reported).
bool serialDecode(TDownloaderThread* thr, char* data, size_t total, size_t from);

// Whether the chunk goes to the parallel decoder (inside perform or a kept copy's replay).
bool parallelWanted(TDownloaderThread* thr);
// One chunk into the parallel decoder. False when the transfer is to stop.
bool parallelWrite(TDownloaderThread* thr, char* data, size_t total);
// The compressed bytes of the stream being handed out, as far as they arrived.
int64_t parallelFilePosition(TDownloaderThread* thr);

}  // namespace sink
