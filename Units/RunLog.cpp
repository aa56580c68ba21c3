// The words of each event line a run writes to the log.
#include "Units/RunLog.h"

#include <utility>

RunLog::RunLog(std::shared_ptr<LogFile> file, std::string thread)
    : file_(std::move(file)), thread_(std::move(thread)) {}

void RunLog::line(std::string_view text) {
  if (file_) file_->write(thread_, text);
}

std::string addressForLog(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t hostEnd = url.find_first_of("/?#", hostStart);
  const std::string_view authority =
      url.substr(hostStart, hostEnd == std::string_view::npos ? url.npos : hostEnd - hostStart);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, hostStart)) + std::string(url.substr(hostStart + at + 1));
}

std::string_view attemptEndName(AttemptEnd end) {
  switch (end) {
    case AttemptEnd::Done:
      return "done";
    case AttemptEnd::Cancelled:
      return "cancelled";
    case AttemptEnd::LineLost:
      return "line lost";
    case AttemptEnd::Stalled:
      return "stalled";
    case AttemptEnd::ServerBusy:
      return "server busy";
    case AttemptEnd::Damaged:
      return "damaged";
    case AttemptEnd::Refused:
      return "refused";
    case AttemptEnd::Local:
      return "local";
  }
  return "?";
}

std::string_view runOutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Updated:
      return "updated";
    case RunOutcome::UpToDate:
      return "up to date";
    case RunOutcome::NotAllInstalled:
      return "not all installed";
    case RunOutcome::ListNotFetched:
      return "list not fetched";
    case RunOutcome::ListNotTrusted:
      return "list not trusted";
    case RunOutcome::ListRefused:
      return "list refused";
    case RunOutcome::NoRoom:
      return "no room";
    case RunOutcome::SelfUpdateFailed:
      return "self-update failed";
    case RunOutcome::SelfUpdateStarted:
      return "self-update started";
    case RunOutcome::FetchFailed:
      return "fetch failed";
    case RunOutcome::Stopped:
      return "stopped";
    case RunOutcome::Failed:
      return "failed";
  }
  return "?";
}

namespace {
std::string_view iconName(MbIcon icon) {
  switch (icon) {
    case MbIcon::Error:
      return "error";
    case MbIcon::Warning:
      return "warning";
    case MbIcon::Information:
      return "information";
    case MbIcon::None:
      break;
  }
  return "plain";
}

std::string str(std::string_view v) { return std::string(v); }
}  // namespace

void RunLog::runStarted(std::string_view baseUrl, bool fullCheck) {
  line("begins: " + str(fullCheck ? "full check" : "update") + " from " + addressForLog(baseUrl));
}

void RunLog::listArrived(int64_t bytes, const listformat::ListEdition& edition,
                         std::string_view signature) {
  std::string text = "list: " + std::to_string(bytes) + " bytes, sequence ";
  text += edition.sequence ? std::to_string(*edition.sequence) : "none";
  if (edition.expires) text += ", expires " + listformat::utcText(*edition.expires);
  line(text + ", signature " + str(signature));
}

void RunLog::listRefused(std::string_view why) { line("list refused: " + str(why)); }

void RunLog::checked(size_t filesToFetch, int64_t bytesToFetch, bool fullCheck) {
  line(str(fullCheck ? "full check" : "check") + ": " + std::to_string(filesToFetch) +
       " files to fetch, " + std::to_string(bytesToFetch) + " bytes to download");
}

void RunLog::request(const RequestRecord& r) {
  std::string text = "request: " + r.method + " " + addressForLog(r.url) + " -> ";
  text += r.status ? std::to_string(r.status) : "no reply";
  text += ", " + std::to_string(r.bytes) + " bytes";
  if (r.fromByte > 0) text += " from byte " + std::to_string(r.fromByte);
  text += ", " + std::to_string(r.milliseconds) + " ms";
  if (!r.problem.empty()) text += ": " + r.problem;
  line(text);
}

void RunLog::retrying(std::string_view what, int failedInRow, AttemptEnd why, long delayMs) {
  line("retry: " + str(what) + " (" + str(attemptEndName(why)) + ", failed " +
       std::to_string(failedInRow) + " in a row), again in " + std::to_string(delayMs) + " ms");
}

void RunLog::gaveUp(std::string_view what, int attempts, AttemptEnd why) {
  line("gave up: " + str(what) + " after " + std::to_string(attempts) + " attempts (" +
       str(attemptEndName(why)) + ")");
}

void RunLog::placed(std::string_view path) { line("placed: " + str(path)); }

void RunLog::notPlaced(std::string_view path, fsx::ReplaceRefusal why, unsigned long error) {
  std::string text = "not placed: " + str(path) + ": ";
  switch (why) {
    case fsx::ReplaceRefusal::InUse:
      text += "held by another program (kept for the next run)";
      break;
    case fsx::ReplaceRefusal::Denied:
      text += "access denied";
      break;
    case fsx::ReplaceRefusal::Other:
      text += "not replaced";
      break;
  }
  line(text + ", error " + std::to_string(error));
}

void RunLog::box(const MessageRecord& box) {
  line("box (" + str(iconName(box.icon)) + "): " + box.caption + ": " + box.text);
}

void RunLog::ended(RunOutcome outcome, std::string_view error) {
  std::string text = "ends: " + str(runOutcomeName(outcome));
  if (!error.empty()) text += ": " + str(error);
  line(text);
}

void RunLog::gameStarted(std::string_view gameExe, bool started) {
  line((started ? "game started: " : "game not started: ") + str(gameExe));
}

void RunLog::note(std::string_view text) { line(text); }

void RunLog::flush() {
  if (file_) file_->flush();
}
