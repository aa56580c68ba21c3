// A stand-in launcher for the self-update tests on Windows. With a base address and a key it runs
// one update run as the window would, from its own folder. Without arguments it plays the newly
// installed launcher: when its file ends with a run order ("\0" "orv-probe-run <base> <key>\n",
// which the tests append as a launcher carries its settings) it runs an update with those and
// writes how it ended to "second.txt"; otherwise it only leaves a mark that it was started.
#include <chrono>
#include <cstdio>
#include <string>

#include "Units/DownloaderThread.h"
#include "framework/application.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "tests/support/engine_support.h"

namespace {

struct RunOrder {
  std::string baseUrl, publicKey;
};

// The order at the very end of this executable, after its last zero byte.
bool readRunOrder(RunOrder& order) {
  std::string self;
  if (!fsx::readWholeFile(fsx::exePath(), self)) return false;
  const size_t zero = self.rfind('\0');
  const std::string tail = zero == std::string::npos ? self : self.substr(zero + 1);
  const std::string mark = std::string("orv-probe") + "-run ";
  if (tail.rfind(mark, 0) != 0 || tail.empty() || tail.back() != '\n') return false;
  const std::string fields = tail.substr(mark.size(), tail.size() - mark.size() - 1);
  const size_t space = fields.find(' ');
  if (space == std::string::npos) return false;
  order = {fields.substr(0, space), fields.substr(space + 1)};
  return true;
}

struct Ended {
  bool finished = false;
  std::string status;
};

Ended runUpdate(const RunOrder& order) {
  testsupport::RunWindow w;
  DownloadSettings s = w.settings(order.baseUrl);
  s.publicKey = order.publicKey;
  testsupport::CurrentFolder here(fsx::exeDir());
  Ended e;
  {
    TDownloaderThread thr(true, s, &w.taskbarPtr, &w.storedTimestamp);
    e.finished = testsupport::runToEnd(thr, std::chrono::seconds(60));
  }
  e.status = w.statusLabel.Caption();
  return e;
}

std::string boxLines() {
  std::string lines;
  for (const MessageRecord& b : msgbox::recorded())
    lines += "box: " + b.caption + " | " + b.text + "\n";
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    RunOrder order;
    if (!readRunOrder(order)) return fsx::writeWholeFile("started.txt", "started") ? 0 : 1;
    const Ended e = runUpdate(order);
    const std::string report = std::string(e.finished ? "finished\n" : "not finished\n") +
                               "status: " + e.status + "\n" + boxLines();
    return fsx::writeWholeFile(fsx::exeDir() + "second.txt", report) ? 0 : 1;
  }
  const Ended e = runUpdate({argv[1], argv[2]});
  std::fputs(boxLines().c_str(), stderr);
  // 0: the script has been started and this launcher is ending.
  return e.finished && app::terminateRequested() ? 0 : 2;
}
