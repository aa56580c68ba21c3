#pragma once
// The fetch's large entries, one GET each (LargeFileGet.cpp); the batches are in FetchFiles.cpp.
class DecodeSink;
class TDownloaderThread;

// The box caption of a file that could not be fetched.
inline constexpr const char* kUnableCaption = "Unable to download...";

// Fetches the cursor's entry by GET into sink with the run's retries, from what an earlier attempt
// or run kept of it; once it is whole and verified it is staged and the cursor is past it. False
// after the failure was reported (nothing when the run was stopped).
bool fetchLargeFile(TDownloaderThread* thr, DecodeSink& sink);

// The report of a transfer that failed for good starts with a damaged stream's own box, as the
// decoder found it.
void reportDataFailure(TDownloaderThread* thr);
