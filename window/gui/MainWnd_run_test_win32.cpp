// The launcher window with real update runs: the foreground window goes through its own creation
// steps (the first run included) with the launcher's resources, against download.php under PHP
// on 127.0.0.1, and is driven by mouse messages as a user would.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Units/PlayerChoices.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/ui_dispatch.h"
#include "tests/engine_fixture.h"
#include "tests/support/engine_support.h"
#include "window/CrashDump.h"
#include "window/MainWnd_win32.h"
#include "window/Settings.h"
#include "window/gui/BackgroundWithoutSettings_win32.h"

using enginetest::Entry;

namespace {

// COM for the shell's taskbar object and the web pane, as the program entry has it.
const bool comReady = SUCCEEDED(OleInitialize(nullptr));

// A left click at a point of the window's client area, as the system delivers it.
void click(HWND w, int x, int y) {
  const LPARAM at = MAKELPARAM(x, y);
  SendMessageW(w, WM_MOUSEMOVE, 0, at);
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(w, WM_LBUTTONUP, 0, at);
}

void clickCentre(TMainForm& f, const TControl& c) {
  click(f.Handle(), c.Left() + c.Width() / 2, c.Top() + c.Height() / 2);
}

// Calls `seen` after every repaint request of a control, after what the window does with it;
// the window's own hook is back when the object goes.
class Watch {
 public:
  Watch(TControl& c, std::function<void()> seen) : control_(c), before_(c.onInvalidate) {
    c.onInvalidate = [before = before_, seen](TControl& self) {
      if (before) before(self);
      seen();
    };
  }
  ~Watch() { control_.onInvalidate = before_; }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  TControl& control_;
  std::function<void(TControl&)> before_;
};

std::vector<Entry> gameFiles() {
  return {{"Data\\a.pak", testsupport::randomBytes(30000, 1)},
          {"Data\\b.pak", testsupport::randomBytes(20000, 2)},
          {"Data\\c.pak", testsupport::randomBytes(10000, 3)}};
}

class WindowRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(comReady);
    if (!site.running()) GTEST_SKIP() << site.error();
    ui::initMainThread();
    // The launcher's folder is this program's: the game folder lies below it and the game
    // executable's name points there, so data.dat is written into it as well.
    folderName = "window-run-" + std::to_string(GetCurrentProcessId());
    gameFolder = fsx::exeDir() + folderName;
    ASSERT_TRUE(fsx::createDirectory(gameFolder));
    here.emplace(gameFolder);
    appSettings = Settings();
    appSettings.baseUrl = site.baseUrl();
    appSettings.gameExe = folderName + "\\game.exe";
    msgbox::clearRecorded();
    // A failed fetch reports in a box and then ends the process with exit code 0, which would
    // pass for success: here any box ends the program as a failure.
    msgbox::setListener([](const MessageRecord& m) {
      std::fprintf(stderr, "unexpected message box during a window run: %s | %s\n",
                   m.caption.c_str(), m.text.c_str());
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    });
  }

  void TearDown() override {
    fg.reset();  // waits for a run still going
    bg.reset();
    msgbox::setListener(nullptr);
    here.reset();
    if (!gameFolder.empty()) orvtest::removeTree(gameFolder);
    appSettings = Settings();
  }

  // The two windows as the program creates them; the foreground's creation starts the first run.
  // The player's choices are kept in the game folder, never in the profile.
  void openWindows() {
    bg = std::make_unique<BackgroundWithoutSettings>();
    bg->Create(nullptr, true);
    fg = std::make_unique<TMainForm>(*bg);
    fg->playerChoicesFile = choicesFile();
    fg->logFile = logFile();
    fg->crashStem = gameFolder + "\\Orvandel";
    fg->Create(bg->Handle(), false);
  }

  std::string choicesFile() const { return gameFolder + "\\choices"; }
  std::string logFile() const { return gameFolder + "\\launcher.log"; }

  bool runEnds() {
    return ui::pumpUntil([&] { return fg->downloader && fg->downloader->Finished(); },
                         std::chrono::seconds(90));
  }

  std::string gameFile(const std::string& path) {
    std::string bytes;
    if (!enginetest::readBytes(enginetest::joinNative(gameFolder, path), bytes)) return "<none>";
    return bytes;
  }

  enginetest::Site site;
  std::string folderName, gameFolder;
  std::optional<testsupport::CurrentFolder> here;
  std::unique_ptr<BackgroundWithoutSettings> bg;
  std::unique_ptr<TMainForm> fg;
};

TEST_F(WindowRun, FullCheckDisablesBothButtonsUntilItsRunEnds) {
  const auto files = gameFiles();
  site.publish(files);
  openWindows();
  TMainForm& f = *fg;
  ASSERT_TRUE(runEnds());
  ASSERT_EQ(f.lblStatus->Caption(), enginetest::kComplete);
  ASSERT_TRUE(f.StartBtn->Enabled() && f.FullCheckBtn->Enabled());

  // Damaged in place, size and stamp unchanged: only a check by digest finds it.
  std::string damaged = files[1].content;
  damaged[100] = char(~damaged[100]);
  ASSERT_TRUE(enginetest::writeBytes(enginetest::joinNative(gameFolder, files[1].path), damaged));
  // The list arrives late, so that the run is seen at its start.
  site.server().setRules("/files.xml delay " + std::to_string(1500 * testsupport::timeScale()) +
                         " times=1\n");

  struct Seen {
    bool start, check;
    std::string status;
  };
  std::vector<Seen> seen;
  auto note = [&] {
    seen.push_back({f.StartBtn->Enabled(), f.FullCheckBtn->Enabled(), f.lblStatus->Caption()});
  };
  const Watch onStart(*f.StartBtn, note), onCheck(*f.FullCheckBtn, note);
  const TDownloaderThread* firstRun = f.downloader.get();

  clickCentre(f, *f.FullCheckBtn);
  // Nothing of the new run has reached the window yet (its calls wait for this thread), and
  // both buttons are off already.
  EXPECT_FALSE(f.StartBtn->Enabled());
  EXPECT_FALSE(f.FullCheckBtn->Enabled());
  EXPECT_EQ(f.StartBtn->State(), TImgBtn::stDisabled);
  EXPECT_EQ(f.FullCheckBtn->State(), TImgBtn::stDisabled);
  EXPECT_EQ(f.lblStatus->Caption(), enginetest::kComplete);
  ASSERT_NE(f.downloader.get(), firstRun);
  const TDownloaderThread* checkRun = f.downloader.get();

  // While the list is on its way, another click on the disabled button starts nothing.
  ASSERT_TRUE(ui::pumpUntil([&] { return f.lblStatus->Caption() == "Downloading updates list"; },
                            std::chrono::seconds(10)))
      << f.lblStatus->Caption();
  clickCentre(f, *f.FullCheckBtn);
  EXPECT_EQ(f.downloader.get(), checkRun);

  ASSERT_TRUE(runEnds());
  EXPECT_EQ(f.lblStatus->Caption(), enginetest::kComplete);
  EXPECT_EQ(gameFile(files[1].path), files[1].content);
  EXPECT_TRUE(f.StartBtn->Enabled());
  EXPECT_TRUE(f.FullCheckBtn->Enabled());
  EXPECT_EQ(f.FullCheckBtn->State(), TImgBtn::stUp);
  // Neither button came on before the run's final status.
  ASSERT_FALSE(seen.empty());
  for (const Seen& s : seen) {
    if (s.start || s.check) {
      EXPECT_EQ(s.status, enginetest::kComplete) << s.start << s.check;
    }
  }
  EXPECT_TRUE(seen.back().start && seen.back().check);
  EXPECT_TRUE(msgbox::recorded().empty());

  // The log: the launcher and the system once, then both runs from their start to their end.
  fg->log->flush();
  std::string log;
  ASSERT_TRUE(enginetest::readBytes(logFile(), log));
  size_t at = 0;
  for (const char* piece :
       {" ui launcher: window_gui_tests.exe version ", ", MD5 ", ", Windows ",
        " run begins: update from ", " run ends: updated", " run begins: full check from ",
        " run full check: 1 files to fetch", " run placed: Data\\b.pak", " run ends: updated"}) {
    const size_t found = log.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " in:\n" << log;
    at = found;
  }
}

TEST_F(WindowRun, LanguageSwitchWhileTheRunReportsKeepsTheFileAndGoesOnInTheNewLanguage) {
  // Large entries (by their listed size) come one request each, every reply a while late, and the
  // player's speed limit keeps each file arriving for a second or more: the status names each file
  // long enough to be seen on a busy machine. The limit lets its first 16 KiB through at once, so
  // the first file is made to last about 7 s beyond them.
  auto files = gameFiles();
  files[0].content = testsupport::randomBytes(60000, 1);
  files.push_back({"Data\\d.pak", testsupport::randomBytes(5000, 4)});
  for (Entry& e : files) e.claimedSize = 10 * 1024 * 1024;
  site.publish(files);
  site.server().setRules("* delay 600\n");
  ASSERT_TRUE(writePlayerChoices(choicesFile(), PlayerChoices{6 << 10}));
  openWindows();
  TMainForm& f = *fg;
  // A layout that shows the flag buttons.
  for (TImgBtn* b : {f.engBtn, f.secondlangBtn}) {
    b->SetVisible(true);
    b->SetEnabled(true);
  }
  std::vector<std::string> captions;
  const Watch onStatus(*f.lblStatus, [&] {
    if (captions.empty() || captions.back() != f.lblStatus->Caption())
      captions.push_back(f.lblStatus->Caption());
  });
  const std::string face = f.lblStatus->FontName();

  // Text 4 and a file name (not text 8, "Downloading updates list", which reads alike).
  ASSERT_TRUE(ui::pumpUntil([&] { return f.lblStatus->Tag() == -4; },
                            std::chrono::seconds(30 * testsupport::timeScale())))
      << testing::PrintToString(captions);
  const std::string prefix = "Downloading ";
  ASSERT_TRUE(f.lblStatus->Caption().starts_with(prefix)) << f.lblStatus->Caption();
  const std::string first = f.lblStatus->Caption().substr(prefix.size());
  captions.clear();

  clickCentre(f, *f.secondlangBtn);
  EXPECT_EQ(f.languageBase, 100);
  EXPECT_EQ(f.lblStatus->Caption(), "Baixando " + first);
  EXPECT_EQ(f.lblStatus->Tag(), -4);
  EXPECT_EQ((*f.languageTexts)[4], "Baixando ");
  EXPECT_EQ(f.lblStatus->FontName(), face);  // both languages name the same face

  ASSERT_TRUE(runEnds());
  // Every later status in the second language: the files still to come (connecting, then
  // downloading), the files put in place, the update recorded, and the end.
  ASSERT_GE(captions.size(), 3u) << testing::PrintToString(captions);
  EXPECT_EQ(captions.front(), "Baixando " + first);
  EXPECT_EQ(captions.back(), "Você já pode iniciar o jogo!");
  std::set<std::string> secondLanguage = {"Colocando os novos arquivos no lugar",
                                          "Registrando a atualização", captions.back()};
  for (const Entry& e : files) {
    secondLanguage.insert("Baixando " + e.path);
    secondLanguage.insert("Conectando ao servidor para " + e.path);
  }
  for (size_t i = 1; i + 1 < captions.size(); ++i) {
    EXPECT_TRUE(secondLanguage.count(captions[i])) << captions[i];
    EXPECT_NE(captions[i], captions.front()) << "the file that was arriving came again";
  }
  for (const Entry& e : files) EXPECT_EQ(gameFile(e.path), e.content) << e.path;
  EXPECT_TRUE(f.StartBtn->Enabled() && f.FullCheckBtn->Enabled());

  // Back to the first language once the run is over: the final status by its id.
  clickCentre(f, *f.engBtn);
  EXPECT_EQ(f.languageBase, 0);
  EXPECT_EQ(f.lblStatus->Caption(), enginetest::kComplete);
  EXPECT_TRUE(msgbox::recorded().empty());
}

// An earlier start died of a fault: once a run has ended well the status line names its report,
// in either language, and only once.
TEST_F(WindowRun, ACrashReportOfAnEarlierStartIsNamedOnceARunHasEndedWell) {
  const std::string dump = "Orvandel-20261201-101500.dmp";
  ASSERT_TRUE(enginetest::writeBytes(gameFolder + "\\" + dump, "MDMP"));
  ASSERT_TRUE(enginetest::writeBytes(crashdump::notePathOf(gameFolder + "\\Orvandel"), dump));
  site.publish(gameFiles());
  openWindows();
  TMainForm& f = *fg;
  // A layout that shows the flag buttons.
  for (TImgBtn* b : {f.engBtn, f.secondlangBtn}) {
    b->SetVisible(true);
    b->SetEnabled(true);
  }
  ASSERT_TRUE(runEnds());
  EXPECT_EQ(f.lblStatus->Caption(),
            "The launcher closed unexpectedly last time; for support, its report is " + dump);
  clickCentre(f, *f.secondlangBtn);
  EXPECT_EQ(f.lblStatus->Caption(),
            "O inicializador fechou inesperadamente da \xC3\xBAltima vez; para o suporte, o "
            "relat\xC3\xB3rio \xC3\xA9 " +
                dump);
  clickCentre(f, *f.engBtn);
  EXPECT_FALSE(fsx::fileExists(crashdump::notePathOf(gameFolder + "\\Orvandel")));
  EXPECT_TRUE(fsx::fileExists(gameFolder + "\\" + dump)) << "the report stays for support";

  clickCentre(f, *f.FullCheckBtn);
  ASSERT_TRUE(runEnds());
  EXPECT_EQ(f.lblStatus->Caption(), enginetest::kUpToDate) << "told once";
  fg->log->flush();
  std::string log;
  ASSERT_TRUE(enginetest::readBytes(logFile(), log));
  EXPECT_NE(log.find(" ui the last start ended in a fault; its report: " + dump), std::string::npos)
      << log;
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST_F(WindowRun, PauseButtonIsOnForTheRunItsClicksHoldTheRunsControlAndItsEndResumes) {
  // Every reply a while late: the run is seen in progress.
  site.publish(gameFiles());
  site.server().setRules("* delay 400\n");
  openWindows();
  TMainForm& f = *fg;
  ASSERT_TRUE(f.downloader);
  // The run holds the window's one control.
  EXPECT_EQ(f.downloader->settings.control, f.transferControl);
  EXPECT_TRUE(f.PauseBtn->Enabled());
  EXPECT_FALSE(f.StartBtn->Enabled());

  clickCentre(f, *f.PauseBtn);
  EXPECT_TRUE(f.transferControl->paused());
  clickCentre(f, *f.PauseBtn);
  EXPECT_FALSE(f.transferControl->paused());

  // Paused between the final status and the run's end: the end lets go of it all the same.
  const Watch onStatus(*f.lblStatus, [&] {
    if (f.lblStatus->Caption() == enginetest::kComplete && !f.transferControl->paused())
      clickCentre(f, *f.PauseBtn);
  });
  ASSERT_TRUE(runEnds());
  ASSERT_EQ(f.lblStatus->Caption(), enginetest::kComplete);
  EXPECT_FALSE(f.transferControl->paused());
  EXPECT_FALSE(f.PauseBtn->Enabled());
  EXPECT_EQ(f.PauseBtn->State(), TImgBtn::stDisabled);
  EXPECT_TRUE(f.StartBtn->Enabled());

  // A full check's run turns it on again.
  clickCentre(f, *f.FullCheckBtn);
  EXPECT_TRUE(f.PauseBtn->Enabled());
  EXPECT_EQ(f.downloader->settings.control, f.transferControl);
  ASSERT_TRUE(runEnds());
  EXPECT_FALSE(f.transferControl->paused());
  EXPECT_FALSE(f.PauseBtn->Enabled());
  EXPECT_TRUE(msgbox::recorded().empty());
}

}  // namespace
