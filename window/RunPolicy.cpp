/*
 * Turns an unusable address or a run's outcome into boxes and, for some outcomes, the end of the
 * process. Log lines are flushed before each halt.
 */
#include "window/RunPolicy.h"

#include "Units/DownloaderThread.h"
#include "framework/application.h"
#include "framework/msgbox.h"

void requireUsableBaseAddress(const std::string& baseUrl, void* owner, RunLog log) {
  const auto problem = baseAddressProblem(baseUrl);
  if (!problem) return;
  log.box(*problem);
  log.flush();
  showMessageOver(owner, *problem);
  app::haltProcess(1);
}

void concludeRun(const RunEnd& result, void* owner, RunLog log) {
  // The report comes first: after the halt below, no box could tell the player why.
  for (const MessageRecord& box : result.report) showMessageOver(owner, box);
  if (result.outcome == RunOutcome::Failed)
    showMessageOver(owner, app::exceptionReport(result.error));
  if (result.outcome == RunOutcome::FetchFailed) {
    log.flush();
    app::haltProcess(0);
  }
  if (result.outcome == RunOutcome::SelfUpdateStarted) app::terminate();
}
