#pragma once
// The launcher's window in front: the controls of the layout over the skin's picture, the update
// runs, the languages, the links and the news pane. It lies over a TBackgroundForm (the picture
// with per-pixel alpha and the taskbar button), owned by it and moved with it.
#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "Units/DownloaderThread.h"
#include "Units/PlayerChoices.h"
#include "Units/TransferControl.h"
#include "controls/ALProgressBar.h"
#include "controls/Image.h"
#include "controls/ImgBtn.h"
#include "framework/logfile.h"
#include "framework/osfile.h"
#include "framework/stringlist.h"
#include "framework/taskbar.h"
#include "graphics/Bitmap.h"
#include "graphics/PngPack.h"
#include "listformat/WorkNames.h"
#include "window/BackgroundForm_win32.h"
#include "window/FormControls.h"
#include "window/Form_win32.h"
#include "window/RunControls.h"
#include "window/WebBrowser_win32.h"

// The four link addresses and the web pane's page: build settings (see window/CMakeLists.txt).
struct LinkAddresses {
  std::string website, forum, social, chat, page;
};
const LinkAddresses& linkAddresses();

struct MenuDestroyer {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

class TMainForm : public TForm {
 public:
  // Links itself to the window behind for its lifetime (made before this one, freed after it).
  explicit TMainForm(TBackgroundForm& back);
  ~TMainForm() override;

  // Published controls, bound by name from the layout.
  TImage* background = nullptr;
  TALProgressBar* file_progress = nullptr;
  TImgBtn* CloseBtn = nullptr;
  TALProgressBar* total_progress = nullptr;
  TImgBtn* MinBtn = nullptr;
  TImgBtn* WebsiteBtn = nullptr;
  TImgBtn* ForumBtn = nullptr;
  TImgBtn* FbBtn = nullptr;
  TImgBtn* CpBtn = nullptr;
  TFormLabel* downloadStatus = nullptr;
  TImgBtn* StartBtn = nullptr;
  TImgBtn* FullCheckBtn = nullptr;
  TFormLabel* lblStatus = nullptr;
  TImgBtn* engBtn = nullptr;
  TImgBtn* secondlangBtn = nullptr;
  TFormLabel* speedStatus = nullptr;
  TImgBtn* LbBtn = nullptr;
  TPanel* Panel1 = nullptr;
  TImgBtn* PauseBtn = nullptr;

  // Members, in this order.
  TaskbarList* taskbarList = nullptr;  // set on 6.1 and later
  std::unique_ptr<TStringList> languageTexts;
  std::vector<std::string> refusedFonts;  // font resources the system would not register
  int32_t languageBase = 0;
  TPngPack imagePack;
  std::unique_ptr<TBitmap> hitMask;
  // The player's pause and speed limit: one for the window's lifetime, handed to every run.
  std::shared_ptr<TransferControl> transferControl = std::make_shared<TransferControl>();
  // Where the player's choices are kept (tests point it elsewhere before the window is made).
  std::string playerChoicesFile = playerChoicesPath();
  // The launcher's log and where it lies (tests point it elsewhere before the window is made);
  // opened at the window's creation, handed to every run.
  std::string logFile = logPathOf(fsx::exePath());
  std::shared_ptr<LogFile> log;
  // Where the crash reports lie (tests point it elsewhere), and the one an earlier start left that
  // the player has not been told of: the status line names it once a run has ended well.
  std::string crashStem = launcherStemOf(fsx::exePath());
  std::optional<std::string> untoldCrash;
  // What the runs show on this form's controls (made with the first run).
  std::unique_ptr<ControlsRunView> runView;
  std::unique_ptr<TDownloaderThread> downloader;
  std::unique_ptr<TWebBrowser> pagePane;
  bool pageLoaded = false;
  bool pageFailed = false;  // the page itself did not load: the engine's error page stays hidden
  bool dragHit = false;
  // Set once the window is going (the pair closed, or the form destroyed): no run starts after
  // it, and the window takes no more input.
  bool closing = false;

  // Click handlers.
  void CloseBtnClick(TControl* sender);
  void MinBtnClick(TControl* sender);
  void WebsiteBtnClick(TControl* sender);
  void ForumBtnClick(TControl* sender);
  void FbBtnClick(TControl* sender);
  void CpBtnClick(TControl* sender);
  void LbBtnClick(TControl* sender);
  void StartBtnClick(TControl* sender);
  void FullCheckBtnClick(TControl* sender);
  void engBtnClick(TControl* sender);
  void secondlangBtnClick(TControl* sender);
  // Holds the run's transfers, or lets them go on, and shows the other picture.
  void PauseBtnClick(TControl* sender);

  // The speed-limit menu's command ids: this one for the first of speedSteps(), and so on.
  static constexpr UINT kSpeedMenuFirstId = 2000;
  // The menu of speed limits in the current language, the limit in force checked.
  MenuHandle BuildSpeedMenu() const;
  // The player chose speedSteps()[index] (the menu's command): in force at once, the run in
  // progress included, and remembered in the player's file. Out of range: nothing.
  void chooseSpeedLimit(size_t index);
  // The two bars and the size and speed lines, in client coordinates: a right click there opens
  // the menu.
  bool InProgressArea(POINT client) const;

  // Fills the current language's texts, refreshes the status caption and the labels' font (when
  // lblStatus's Tag is not 0; parameter follows the text for a negative Tag) and loads the
  // language pictures of the Full-check, Start and Pause buttons.
  void ApplyLanguage(const std::string& parameter);
  // Starts an update run; a full check first disables both buttons. Nothing once closing. An
  // address no run can use ends the launcher (box, exit code 1).
  void StartDownload(bool fullCheck);
  // A run has ended (UI thread, while its thread waits): what follows is shown once the run's
  // thread is free, unless the window is going.
  void RunEnded(const RunEnd& result);
  // The status line names the crash report an earlier start left (once, after a run ended well).
  void TellOfCrash();
  // The pair is closing: the run is asked to stop now, the window takes no more input.
  void BeginClosing();

  // Set-up steps of the creation step, in this order.
  // The log's first lines of this start: the launcher, the system, a fault of the last start.
  void OpenLog();
  void RegisterLanguageFonts();
  // The limit runs go by: the player's remembered choice, else the operator's default.
  void LoadSpeedLimit();
  void BuildRegion();
  void ApplyColorKey();
  void CreateTaskbar();
  void BuildHitMask();
  void CreatePagePane();
  void PlacePagePane();  // over Panel1

  // Web pane events.
  void PageDocumentComplete(IDispatch* frame, const std::string& url);
  void PageBeforeNavigate(IDispatch* frame, const std::string& url, int flags,
                          const std::string& targetFrame, bool& cancel);
  void PageNewWindow(IDispatch** newWindow, bool& cancel);
  void PageNewWindowTo(const std::string& url, bool& cancel);
  void PageNavigateError(IDispatch* frame, const std::string& url, int status);

 protected:
  void FormCreate() override;
  // Points the published control members at the controls of that name (nullptr when gone).
  void BindControls();
  std::function<void(TControl*)> ClickHandler(const std::string& name) override;
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  // The ways the window reaches outside itself, replaceable where they cannot run for real:
  // the shell call of a link (ShellExecuteW: owner, verb, address, SW_SHOW), the browser
  // control of the web pane and the popup menu (modal until the player chooses).
  virtual void ShellOpen(HWND owner, const std::wstring& verb, const std::string& address);
  virtual std::unique_ptr<TWebBrowser> MakePagePane();
  // Shows the popup menu at a screen point; a choice comes back as WM_COMMAND.
  virtual void ShowMenu(HMENU menu, POINT screen);

 private:
  void OpenLink(const std::string& address);
  // This window's own close and minimise act on the pair, through the window behind.
  bool ForwardToBackground(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // Where the drag mask is set, the point drags the pair.
  LRESULT HitTest(LPARAM lp, UINT msg, WPARAM wp);
  void MirrorLabels();
  void TaskbarButtonMade();
  void ShowPausePictures();
  void OpenSpeedMenu(POINT screen);

  TBackgroundForm& back_;
};
