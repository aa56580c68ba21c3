#pragma once
// The steps the sink's two halves share that need only the session: the single decoder's
// (DecodeSink.cpp) and the parallel decoder's (ParallelSink.cpp). Only the sink includes this.
class DownloadSession;

namespace sink {

// Waits for the queued blocks; false after the failure's box.
bool finishWrites(DownloadSession& s);
// Bytes after a GET's file: refused at once, never held or decoded into the next entry.
void failPastGetsFile(DownloadSession& s);

}  // namespace sink
