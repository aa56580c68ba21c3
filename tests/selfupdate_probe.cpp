// A stand-in launcher for the self-update test on Windows. With a base address and a key it runs
// one update run as the window would, from its own folder; without arguments it plays the newly
// installed launcher and only leaves a mark that it was started.
#include <chrono>
#include <cstdio>

#include "Units/DownloaderThread.h"
#include "framework/application.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "tests/support/engine_support.h"

int main(int argc, char** argv) {
  if (argc < 3) return fsx::writeWholeFile("started.txt", "started") ? 0 : 1;
  testsupport::RunWindow w;
  DownloadSettings s = w.settings(argv[1]);
  s.publicKey = argv[2];
  bool finished = false;
  {
    TDownloaderThread thr(true, s, &w.taskbarPtr, &w.storedTimestamp);
    finished = testsupport::runToEnd(thr, std::chrono::seconds(60));
  }
  for (const MessageRecord& b : msgbox::recorded())
    std::fprintf(stderr, "box: %s | %s\n", b.caption.c_str(), b.text.c_str());
  // 0: the script has been started and this launcher is ending.
  return finished && app::terminateRequested() ? 0 : 2;
}
