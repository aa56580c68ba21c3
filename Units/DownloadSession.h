#pragma once
// What one run's file transfers share, owned by the run: the requests (HttpTransfer), the single
// decoder (Bzip2Stream), the entry's temporary with its digest and writer (EntryFile), the kept
// copies (KeptCopies), the journal and the staged files. The sink that fills them is in
// DecodeSink.h.
//
// A file is decoded into a temporary beside it ("<path>.orvtmp") and moved over the old file only
// when its digest matched, so a cut, wrong or hostile reply never leaves a damaged file where a
// working one was. The compressed bytes of a large file (one GET each) are kept beside it as well
// ("<path>.orvbz2"), so an interrupted download goes on from the byte where it stopped, in the same
// run (HTTP Range) or in the next. Every temporary a run may create is listed in the journal
// before the run creates it; the next run removes what a killed launcher left.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Units/Bzip2Stream.h"
#include "Units/EntryFile.h"
#include "Units/HttpTransfer.h"
#include "Units/KeptCopies.h"
#include "Units/Limits.h"
#include "Units/StagedFiles.h"
#include "Units/file_utils.h"
#include "listformat/ListFormat.h"
#include "listformat/WorkNames.h"

class RunLog;

// The journal of temporaries: names written before the files exist, read by the next run.
class TempJournal {
 public:
  explicit TempJournal(std::string path) : path_(std::move(path)) {}
  std::vector<std::string> read() const;
  // Appends names in one write.
  void add(const std::vector<std::string>& names);
  // Replaces the journal's names (removes it when there are none).
  void rewrite(const std::vector<std::string>& names);

 private:
  std::string path_;
};

class DownloadSession {
 public:
  // stopped: the run was asked to stop (none: never); showBox: how the boxes its transfers
  // report are shown (none: owner-less boxes).
  DownloadSession(const TransferLimits& limits, DiskSteps& disk,
                  HttpTransfer::StopCheck stopped = {}, HttpTransfer::ShowBox showBox = {});
  ~DownloadSession();
  DownloadSession(const DownloadSession&) = delete;
  DownloadSession& operator=(const DownloadSession&) = delete;

  // The run's log, for its requests and the files placed or refused (none: nothing logged). It
  // outlives the session.
  void logTo(RunLog* log) {
    log_ = log;
    http.logTo(log);
  }

  const TransferLimits limits;
  // The run's requests and what their replies turned out to be.
  HttpTransfer http;
  // The single decoder, the judge of every stream.
  Bzip2Stream stream;
  // The temporary of the entry being received, its digest and its writer.
  EntryFile output;
  // Keeping the compressed bytes of the entry (large entries only).
  bool keepCompressed = false;
  KeptCopies kept;

  // Over the run: bytes the parallel decoder handed out, and streams it gave to the single one.
  int64_t parallelBytes = 0;
  int parallelFallbacks = 0;
  // The parallel decoder gave up the entry's stream past fallbackInTransfer and left its kept
  // bytes to be decoded again on one core, outside the transfer, before the next request.
  bool keptNotDecoded() const { return keptNotDecoded_; }
  void leaveKeptToDecodeAgain() { keptNotDecoded_ = true; }

  // Names of kept compressed copies that a later run may resume from.
  TempJournal journal{std::string(kJournalName)};

  int64_t streamInputTotal() const { return stream.inputTotal(); }

  // Opens the temporary of e (and, when keepCompressed, its kept copy); false after a box.
  bool openEntry(const File& e, const std::string& targetPath, bool firstOfPhase);
  // The entry starts again from its first byte: temporary and kept copy (unless !emptyKept)
  // emptied, fresh digest and decoder.
  bool restartEntry(bool emptyKept = true);
  // The open entry is complete and its digest matched: its temporary waits, closed, for
  // settleStaged to move it over the old file.
  void stageEntry();
  // Moves every staged file into place (their data on the disk first) and drops the kept copies
  // of those placed or refused. What could not be placed is for the caller to report; a file
  // another program holds stays verified beside it for the next run (held()).
  SettleResult settleStaged();
  // settleStaged for what is staged now, on a thread of its own while the next transfer runs;
  // the next settleStaged waits for it and reports it.
  void settleInBackground() { staged_.settleInBackground(); }
  // The files of this run whose verified temporaries wait beside them for their targets to be
  // let go.
  const std::vector<RefusedFile>& held() const { return held_; }
  // Whether an earlier run left e's temporary verified (its target was held then): then it is
  // staged here to go into place without a download, and true.
  bool stageIfReady(const File& e);
  // Whether every move into place so far reached the disk: a stamp may cover them.
  bool movesOnDisk() const { return movesOnDisk_; }
  // The open entry is dropped: its temporary goes, the old file stays. The kept copy stays on
  // disk when keepForResume (a cut transfer), otherwise it goes too.
  void discardEntry(bool keepForResume);
  // End of a run (any outcome): nothing half-written stays; kept copies are journaled.
  void finish();

  // Leftovers of earlier runs: kept copies that match an entry of list stay for resuming, and
  // temporaries that already hold their entry's content (digested; stopped() ends that early)
  // stay to be moved into place (stageIfReady); an unfinished temporary of an entry with a chunk
  // index becomes its rebuild progress (rebuildProgressOf); all else goes. Then every temporary of
  // list is journaled before any is created.
  void prepareTemporaries(const std::vector<File>& list, const std::function<bool()>& stopped = {});
  // Whether the open temporary is e's.
  bool receiving(const File& e) const { return output.holds(e); }

  // What an interrupted rebuild of e (a file with a chunk index) had written, kept for this run
  // to take chunks from ("" when there is none). An earlier run's temporary of e becomes it too.
  std::string rebuildProgressOf(const File& e) const;
  // The open entry's rebuild stopped unfinished: its temporary becomes its progress (when it
  // holds more than the progress it had).
  void keepRebuildProgress();
  // e is done with its progress (rebuilt, or left to its copy).
  void dropRebuildProgress(const File& e);

 private:
  void logSettled(const SettleResult& result) const;

  RunLog* log_ = nullptr;
  bool keptNotDecoded_ = false;  // until the entry's decoding starts again (restartEntry)
  StagedFiles staged_;
  bool movesOnDisk_ = true;
  std::vector<RefusedFile> held_;
  std::set<std::string> ready_;       // temporaries an earlier run verified
  std::set<std::string> heldOnDisk_;  // temporaries kept for the next run (journaled)
  std::set<std::string> progress_;    // rebuild progress kept for this run and the next
  bool journalTaken_ = false;         // prepareTemporaries read it: finish writes it anew
};
