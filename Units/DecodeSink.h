#pragma once
// The sink of every file transfer: bzip2 streams decoded, digested and written into the
// temporaries of the download list's entries while they arrive (on every core where it pays).
#include <cstddef>

#include "Units/DownloadSession.h"

class TDownloaderThread;

// The write function of every file transfer (libcurl's CURLOPT_WRITEFUNCTION), thr as user data.
size_t DecodeWriteCallback(char* data, size_t size, size_t count, void* thr);
// Hands out what the parallel decoder still holds once the reply is over; a stream left
// unfinished goes to the single decoder, unless the line was cut (nothing refused) inside a large
// file's stream: its decoder then waits for the rest (Parallel::suspended). False when the single
// decoder failed the transfer.
bool finishParallel(TDownloaderThread* thr, bool cut = false);
// Moves the run's verified files into place (DownloadSession::settleStaged); each one that could
// not be is counted as not installed and its box shown. True when every one was placed.
bool settleStagedFiles(TDownloaderThread* thr);
