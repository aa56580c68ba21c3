#include "window/MainWnd_win32.h"

#include <shellapi.h>
#include <windowsx.h>

#include <string>
#include <vector>

#include "Units/SpeedLimit.h"
#include "framework/application.h"
#include "framework/errors.h"
#include "framework/gdi_win32.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/process.h"
#include "framework/ui_dispatch.h"
#include "framework/win32_util.h"
#include "window/Application_win32.h"
#include "window/Background.h"
#include "window/CrashDump.h"
#include "window/FontLoader.h"
#include "window/Language.h"
#include "window/LauncherFacts.h"
#include "window/Links.h"
#include "window/RunPolicy.h"
#include "window/Settings.h"
#include "window/Shape.h"
#include "window/SpeedMenu.h"
#include "window/Taskbar_win32.h"

#ifndef ORV_LINK_WEBSITE
#define ORV_LINK_WEBSITE "https://orvandel.example/"
#endif
#ifndef ORV_LINK_FORUM
#define ORV_LINK_FORUM "https://orvandel.example/forum"
#endif
#ifndef ORV_LINK_SOCIAL
#define ORV_LINK_SOCIAL "https://social.example/orvandel"
#endif
#ifndef ORV_LINK_CHAT
#define ORV_LINK_CHAT "https://chat.example/invite/orvandel"
#endif
#ifndef ORV_PAGE_URL
#define ORV_PAGE_URL ""
#endif

const LinkAddresses& linkAddresses() {
  static const LinkAddresses links{ORV_LINK_WEBSITE, ORV_LINK_FORUM, ORV_LINK_SOCIAL, ORV_LINK_CHAT,
                                   ORV_PAGE_URL};
  return links;
}

namespace {

// The status line after a run, when an earlier start died of a fault: + its report's file name.
constexpr int kLastStartFaultedText = 27;

// One region of the rectangles, made in one call.
gdi::Region regionOf(const std::vector<ShapeRect>& rects) {
  std::vector<char> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
  header->dwSize = sizeof(RGNDATAHEADER);
  header->iType = RDH_RECTANGLES;
  header->nCount = static_cast<DWORD>(rects.size());
  header->nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  header->rcBound = {0, 0, 0, 0};
  auto* out = reinterpret_cast<RECT*>(data.data() + sizeof(RGNDATAHEADER));
  for (size_t i = 0; i < rects.size(); ++i) {
    out[i] = {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
    UnionRect(&header->rcBound, &header->rcBound, &out[i]);
  }
  return gdi::Region(ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()),
                                     reinterpret_cast<const RGNDATA*>(data.data())));
}

ShapeRect shapeRect(const TRect& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

TMainForm::TMainForm(TBackgroundForm& back)
    : TForm(mainFormLayout()),
      languageTexts(std::make_unique<TStringList>()),
      hitMask(std::make_unique<TBitmap>()),
      back_(back) {
  back_.setFront({this, [this] { BeginClosing(); }, [this] { TaskbarButtonMade(); }});
}

TMainForm::~TMainForm() {
  back_.setFront({});
  BeginClosing();
  pagePane.reset();
  downloader.reset();      // asks a running update to stop and waits for it
  ui::removeQueued(this);  // what a run that has just ended would still have shown
  runView.reset();
  hitMask.reset();
  languageTexts.reset();
  // The taskbar object outlives every run; the last one has ended above.
  delete taskbarList;
  taskbarList = nullptr;
}

void TMainForm::BindControls() {
  background = Find<TImage>("background");
  file_progress = Find<TALProgressBar>("file_progress");
  CloseBtn = Find<TImgBtn>("CloseBtn");
  total_progress = Find<TALProgressBar>("total_progress");
  MinBtn = Find<TImgBtn>("MinBtn");
  WebsiteBtn = Find<TImgBtn>("WebsiteBtn");
  ForumBtn = Find<TImgBtn>("ForumBtn");
  FbBtn = Find<TImgBtn>("FbBtn");
  CpBtn = Find<TImgBtn>("CpBtn");
  downloadStatus = Find<TFormLabel>("downloadStatus");
  StartBtn = Find<TImgBtn>("StartBtn");
  FullCheckBtn = Find<TImgBtn>("FullCheckBtn");
  lblStatus = Find<TFormLabel>("lblStatus");
  engBtn = Find<TImgBtn>("engBtn");
  secondlangBtn = Find<TImgBtn>("secondlangBtn");
  speedStatus = Find<TFormLabel>("speedStatus");
  LbBtn = Find<TImgBtn>("LbBtn");
  Panel1 = Find<TPanel>("Panel1");
  PauseBtn = Find<TImgBtn>("PauseBtn");
}

std::function<void(TControl*)> TMainForm::ClickHandler(const std::string& name) {
  using Method = void (TMainForm::*)(TControl*);
  static const std::pair<const char*, Method> handlers[] = {
      {"CloseBtnClick", &TMainForm::CloseBtnClick},
      {"MinBtnClick", &TMainForm::MinBtnClick},
      {"WebsiteBtnClick", &TMainForm::WebsiteBtnClick},
      {"ForumBtnClick", &TMainForm::ForumBtnClick},
      {"FbBtnClick", &TMainForm::FbBtnClick},
      {"CpBtnClick", &TMainForm::CpBtnClick},
      {"LbBtnClick", &TMainForm::LbBtnClick},
      {"StartBtnClick", &TMainForm::StartBtnClick},
      {"FullCheckBtnClick", &TMainForm::FullCheckBtnClick},
      {"engBtnClick", &TMainForm::engBtnClick},
      {"secondlangBtnClick", &TMainForm::secondlangBtnClick},
      {"PauseBtnClick", &TMainForm::PauseBtnClick},
  };
  for (const auto& [n, m] : handlers) {
    if (name == n) return [this, m](TControl* sender) { (this->*m)(sender); };
  }
  return {};
}

// --- creation ---

void TMainForm::FormCreate() {
  BindControls();
  MirrorLabels();
  imagePack.Load(ResourceName(kImagePackResource));
  RegisterLanguageFonts();
  ApplyLanguage("");
  BuildRegion();
  ApplyColorKey();
  CreateTaskbar();
  OpenLog();
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  PauseBtn->SetEnabled(false);
  BuildHitMask();
  CreatePagePane();
  LoadSpeedLimit();
  StartDownload(false);
}

void TMainForm::RegisterLanguageFonts() {
  for (const std::string& name : languageFontResources()) {
    if (LoadFontResource(name) == FontLoad::Refused) refusedFonts.push_back(name);
  }
}

void TMainForm::OpenLog() {
  log = std::make_shared<LogFile>(logFile, kLogMaxBytes);
  RunLog lines(log, "ui");
  lines.note(launcherFactsLine());
  untoldCrash = crashdump::takeUnreported(crashStem);
  if (untoldCrash) lines.note("the last start ended in a fault; its report: " + *untoldCrash);
}

void TMainForm::LoadSpeedLimit() {
  transferControl->setLimit(
      effectiveSpeedLimit(readPlayerChoices(playerChoicesFile).speedLimit, appSettings.speedLimit));
}

void TMainForm::BuildRegion() {
  // This window paints the same background under its controls, so that semi-transparent
  // button pixels blend with the right colours.
  imagePack.Load(ResourceName(kImagePackResource));
  {
    auto picture = std::make_unique<TPngImage>();
    imagePack.GetImage(kBackgroundPictureId, *picture);
    background->Picture().SetGraphic(picture.get());
  }

  std::vector<ShapePart> parts{{shapeRect(Panel1->BoundsRect())}};
  for (TControl* c : ControlList()) {
    if (!c->Visible() || c == background) continue;
    auto* button = dynamic_cast<TImgBtn*>(c);
    const TPngImage* png = button ? button->Picture().Png() : nullptr;
    // Fully transparent pixels fall through to the window behind.
    const bool holes = png && png->TransparencyMode() == TPngTransparencyMode::ptmPartial;
    parts.push_back({shapeRect(c->BoundsRect()), holes ? png : nullptr});
  }
  gdi::Region region = regionOf(shapeOf(ClientWidth(), ClientHeight(), parts));
  if (!region) throw Exception("ExtCreateRegion failed: " + std::to_string(GetLastError()));
  SetRegion(std::move(region));
}

void TMainForm::ApplyColorKey() { SetTransparentColor(clWhite); }

void TMainForm::CreateTaskbar() {
  DWORD major = 0, minor = 0;
  systemVersion(major, minor);
  if (!taskbarSupported(major, minor)) return;
  TWinTaskbar* taskbar = TWinTaskbar::Create(back_.Handle());
  if (!taskbar) return;
  taskbarList = taskbar;
  taskbarList->SetProgressState(TaskbarState::NoProgress);
  if (back_.taskbarButtonSeen()) taskbar->ButtonCreated();
}

void TMainForm::TaskbarButtonMade() {
  // The run's progress goes to the button of the window behind, which exists only now.
  if (auto* taskbar = dynamic_cast<TWinTaskbar*>(taskbarList)) taskbar->ButtonCreated();
}

void TMainForm::BuildHitMask() {
  hitMask->SetPixelFormat(TPixelFormat::pf8bit);
  hitMask->SetSize(ClientWidth(), ClientHeight());
  hitMask->Canvas().FillRect({0, 0, ClientWidth(), ClientHeight()}, clBlack);
  for (TControl* c : ControlList()) {
    if (!c->Visible() || c->Tag() == 0 || dynamic_cast<TImgBtn*>(c)) continue;
    hitMask->Canvas().FillRect(c->BoundsRect(), clWhite);
  }
}

void TMainForm::CreatePagePane() {
  pageLoaded = false;
  pageFailed = false;
  pagePane.reset();
  pagePane = MakePagePane();
  PlacePagePane();
  pagePane->OnDocumentComplete = [this](IDispatch* frame, const std::string& url) {
    PageDocumentComplete(frame, url);
  };
  pagePane->OnBeforeNavigate2 = [this](IDispatch* frame, const std::string& url, int flags,
                                       const std::string& target, bool& cancel) {
    PageBeforeNavigate(frame, url, flags, target, cancel);
  };
  pagePane->OnNewWindow2 = [this](IDispatch** window, bool& cancel) {
    PageNewWindow(window, cancel);
  };
  pagePane->OnNewWindow3 = [this](const std::string& url, bool& cancel) {
    PageNewWindowTo(url, cancel);
  };
  pagePane->OnNavigateError = [this](IDispatch* frame, const std::string& url, int status) {
    PageNavigateError(frame, url, status);
  };
  pagePane->SetVisible(false);
  if (!linkAddresses().page.empty()) (void)pagePane->Navigate(linkAddresses().page);
}

void TMainForm::PlacePagePane() {
  if (!pagePane) return;
  const TRect r = Panel1->BoundsRect();
  pagePane->SetBounds(r.left, r.top, r.Width(), r.Height());
}

void TMainForm::MirrorLabels() {
  const auto& controls = Layout().controls;
  for (size_t i = 0; i < controls.size(); ++i) {
    auto* label = Find<TFormLabel>(controls[i].name);
    if (!label) continue;
    HWND mirror = CreateWindowExW(
        0, L"STATIC", win32::wide(label->Caption()).c_str(), WS_CHILD, 0, 0, 0, 0, Handle(),
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelMirrorIdBase + i)),
        GetModuleHandleW(nullptr), nullptr);
    if (!mirror) continue;
    auto follow = label->onInvalidate;
    label->onInvalidate = [follow, mirror, last = label->Caption()](TControl& c) mutable {
      if (follow) follow(c);
      const std::string& caption = static_cast<TFormLabel&>(c).Caption();
      if (caption != last) {
        last = caption;
        SetWindowTextW(mirror, win32::wide(caption).c_str());
      }
    };
  }
}

// --- the update run ---

void TMainForm::BeginClosing() {
  closing = true;
  if (Handle()) EnableWindow(Handle(), FALSE);
  if (downloader) downloader->Terminate();
}

void TMainForm::StartDownload(bool fullCheck) {
  // While the form is destroyed, waiting for the run keeps messages flowing: a click or a
  // queued call must not start another run then.
  if (closing) return;
  if (fullCheck) {
    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
  }
  requireUsableBaseAddress(appSettings.baseUrl, Handle(), RunLog(log, "ui"));
  if (!runView) {
    runView = std::make_unique<ControlsRunView>(
        ControlsRunView::Controls{lblStatus, downloadStatus, speedStatus, file_progress,
                                  total_progress, StartBtn, FullCheckBtn},
        Handle(), [this](const RunEnd& result) { RunEnded(result); });
  }
  DownloadSettings s;
  s.baseUrl = appSettings.baseUrl;
  s.gameExe = appSettings.gameExe;
  s.spareFlag = fullCheck ? false : appSettings.spareFlag;
  s.fullCheck = fullCheck;
  s.view = runView.get();
  s.texts = languageTexts.get();
  s.skipPeerCheck = false;
  s.skipHostCheck = false;
  s.publicKey = appSettings.publicKey;
  s.control = transferControl;
  s.log = log;
  auto next =
      std::make_unique<TDownloaderThread>(true, s, &taskbarList, &appSettings.storedTimestamp);
  downloader.reset();  // the previous run has ended: both buttons were disabled until then
  downloader = std::move(next);
  downloader->Start();
  PauseBtn->SetEnabled(true);
}

void TMainForm::RunEnded(const RunEnd& result) {
  // Whatever starts next starts unheld, the button back at Pause and off until then.
  transferControl->resume();
  ShowPausePictures();
  PauseBtn->SetEnabled(false);
  if (closing) return;
  if (result.outcome == RunOutcome::Updated || result.outcome == RunOutcome::UpToDate)
    TellOfCrash();
  // Not inside the run's synchronous call: a box waits for the player, and the run's thread must be
  // free meanwhile (a full check started from behind the box replaces the run object).
  ui::post(this, [this, result] { concludeRun(result, Handle(), RunLog(log, "ui")); });
}

void TMainForm::TellOfCrash() {
  if (!untoldCrash) return;
  lblStatus->SetTag(-kLastStartFaultedText);
  lblStatus->SetCaption((*languageTexts)[kLastStartFaultedText] + *untoldCrash);
  untoldCrash.reset();
}

// --- buttons ---

std::unique_ptr<TWebBrowser> TMainForm::MakePagePane() {
  return std::make_unique<TWebBrowser>(Handle());
}

void TMainForm::ShellOpen(HWND owner, const std::wstring& verb, const std::string& address) {
  // Whether the shell could open it is not reported.
  ShellExecuteW(owner, verb.c_str(), win32::wide(address).c_str(), nullptr, nullptr, SW_SHOW);
}

void TMainForm::OpenLink(const std::string& address) {
  ShellOpen(Application.Handle(), L"open", address);
}

void TMainForm::CloseBtnClick(TControl*) {
  // The process ends at once, a run with it: what the log was told so far stays.
  RunLog lines(log, "ui");
  lines.note("closed by the player");
  lines.flush();
  app::haltProcess(0);
}

void TMainForm::MinBtnClick(TControl*) { Application.Minimize(); }

void TMainForm::WebsiteBtnClick(TControl*) { OpenLink(linkAddresses().website); }
void TMainForm::ForumBtnClick(TControl*) { OpenLink(linkAddresses().forum); }
void TMainForm::FbBtnClick(TControl*) { OpenLink(linkAddresses().social); }
void TMainForm::LbBtnClick(TControl*) { OpenLink(linkAddresses().chat); }
void TMainForm::CpBtnClick(TControl*) { OpenLink(""); }

void TMainForm::StartBtnClick(TControl*) {
  // Whether the game starts is not shown, only logged: the launcher closes either way.
  const bool started = proc::start(fsx::exeDir() + appSettings.gameExe, false);
  RunLog(log, "ui").gameStarted(appSettings.gameExe, started);
  back_.Close();
}

void TMainForm::FullCheckBtnClick(TControl*) { StartDownload(true); }

void TMainForm::PauseBtnClick(TControl*) {
  if (transferControl->paused())
    transferControl->resume();
  else
    transferControl->pause();
  ShowPausePictures();
}

// --- the speed limit ---

MenuHandle TMainForm::BuildSpeedMenu() const {
  MenuHandle menu(CreatePopupMenu());
  if (!menu) return menu;
  const std::vector<SpeedMenuLine> lines = speedMenuLines(*languageTexts, transferControl->limit());
  for (size_t i = 0; i < lines.size(); ++i) {
    AppendMenuW(menu.get(), MF_STRING | (lines[i].checked ? MF_CHECKED : MF_UNCHECKED),
                kSpeedMenuFirstId + i, win32::wide(lines[i].text).c_str());
  }
  return menu;
}

void TMainForm::chooseSpeedLimit(size_t index) {
  const std::vector<int64_t> steps = speedSteps();
  if (index >= steps.size()) return;
  transferControl->setLimit(steps[index]);
  // Read back first: whatever else the file remembers stays.
  PlayerChoices choices = readPlayerChoices(playerChoicesFile);
  choices.speedLimit = steps[index];
  // Not remembered (a read-only profile): the choice still holds until the launcher closes.
  (void)writePlayerChoices(playerChoicesFile, choices);
}

bool TMainForm::InProgressArea(POINT client) const {
  for (const TControl* c :
       {static_cast<const TControl*>(file_progress), static_cast<const TControl*>(total_progress),
        static_cast<const TControl*>(downloadStatus), static_cast<const TControl*>(speedStatus)}) {
    const TRect r = c->BoundsRect();
    if (client.x >= r.left && client.x < r.right && client.y >= r.top && client.y < r.bottom)
      return true;
  }
  return false;
}

void TMainForm::OpenSpeedMenu(POINT screen) {
  MenuHandle menu = BuildSpeedMenu();
  if (menu) ShowMenu(menu.get(), screen);
}

void TMainForm::ShowMenu(HMENU menu, POINT screen) {
  // Without TPM_RETURNCMD the choice arrives as WM_COMMAND, after the menu has gone.
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, screen.x, screen.y, 0, Handle(), nullptr);
}

// --- languages ---

namespace {
// The first picture of each button's set, after the language's base.
constexpr int32_t kCheckPictures = 50;
constexpr int32_t kStartPictures = 53;
constexpr int32_t kPausePictures = 56;
constexpr int32_t kResumePictures = 59;

// A language's pictures of one button, from id `first` on: disabled, then up and down, then over;
// the shown picture is the disabled or the up one, as the button is now. Each is copied in as it
// is; the frames are cut on the next rebuild of the button.
void setLanguagePictures(TImgBtn& button, TPngPack& pack, int32_t first) {
  auto picture = std::make_unique<TPngImage>();
  pack.GetImage(first, *picture);
  button.DisPict().SetGraphic(picture.get());
  if (!button.Enabled()) button.Picture().SetGraphic(picture.get());
  pack.GetImage(first + 1, *picture);
  button.UpPict().SetGraphic(picture.get());
  button.DownPict().SetGraphic(picture.get());
  if (button.Enabled()) button.Picture().SetGraphic(picture.get());
  pack.GetImage(first + 2, *picture);
  button.OverPict().SetGraphic(picture.get());
}
}  // namespace

void TMainForm::ApplyLanguage(const std::string& parameter) {
  loadLanguageTexts(languageBase, *languageTexts);
  const std::string face = labelFace((*languageTexts)[0], refusedFonts);
  const int t = lblStatus->Tag();
  if (t != 0) {
    lblStatus->SetCaption(t > 0 ? (*languageTexts)[t] : (*languageTexts)[-t] + parameter);
    lblStatus->SetFontName(face);
    downloadStatus->SetFontName(face);
    speedStatus->SetFontName(face);
  }
  setLanguagePictures(*FullCheckBtn, imagePack, languageBase + kCheckPictures);
  setLanguagePictures(*StartBtn, imagePack, languageBase + kStartPictures);
  ShowPausePictures();
}

void TMainForm::ShowPausePictures() {
  setLanguagePictures(
      *PauseBtn, imagePack,
      languageBase + (transferControl->paused() ? kResumePictures : kPausePictures));
}

void TMainForm::engBtnClick(TControl* sender) {
  // Safe while a run is active: the run reads the texts only inside its calls on this thread.
  if (sender->Tag() == languageBase) return;
  const std::string p = statusParameter(lblStatus->Caption(), lblStatus->Tag(), *languageTexts);
  languageBase = sender->Tag();
  ApplyLanguage(p);
}

void TMainForm::secondlangBtnClick(TControl* sender) { engBtnClick(sender); }

// --- web pane ---

void TMainForm::PageDocumentComplete(IDispatch*, const std::string&) {
  if (pageFailed || pagePane->ReadyState() != READYSTATE_COMPLETE) return;
  pageLoaded = true;
  pagePane->SetVisible(true);
  SendToBack(Panel1);
  pagePane->BringToFront();
  Invalidate();
}

void TMainForm::PageBeforeNavigate(IDispatch*, const std::string& url, int, const std::string&,
                                   bool& cancel) {
  if (!pageLoaded) return;
  // Every link leaves the pane; only web pages go on to the shell, the rest are dropped.
  cancel = true;
  if (isWebAddress(url)) OpenLink(url);
}

// A new window's address comes with the event that follows (NewWindow3): that one decides.
void TMainForm::PageNewWindow(IDispatch**, bool&) {}

void TMainForm::PageNewWindowTo(const std::string& url, bool& cancel) {
  if (!pageLoaded) return;
  // As a link: a web page opens in the player's browser, anything else nowhere.
  cancel = true;
  if (isWebAddress(url)) OpenLink(url);
}

void TMainForm::PageNavigateError(IDispatch* frame, const std::string&, int) {
  // An offline player would otherwise see the engine's error page as the news.
  if (!pageLoaded && pagePane->IsTopFrame(frame)) pageFailed = true;
}

// --- drag areas and pairing ---

bool TMainForm::ForwardToBackground(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (!back_.Handle()) return false;
  if (msg == WM_CLOSE) {
    result = 0;
    back_.Close();
    return true;
  }
  const WPARAM command = wp & 0xFFF0;
  if (msg == WM_SYSCOMMAND && (command == SC_CLOSE || command == SC_MINIMIZE)) {
    result = SendMessageW(back_.Handle(), msg, wp, lp);
    return true;
  }
  return false;
}

LRESULT TMainForm::HitTest(LPARAM lp, UINT msg, WPARAM wp) {
  const RECT w = BoundsRect();
  const int x = GET_X_LPARAM(lp) - w.left, y = GET_Y_LPARAM(lp) - w.top;
  dragHit = hitMask && x >= 0 && y >= 0 && x < hitMask->Width() && y < hitMask->Height() &&
            hitMask->Scanline(y)[x] != 0;
  return dragHit ? HTCAPTION : DefaultHandler(msg, wp, lp);
}

bool TMainForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (ForwardToBackground(msg, wp, lp, result)) return true;
  if (msg == WM_COMMAND && HIWORD(wp) == 0) {
    const UINT id = LOWORD(wp);
    if (id >= kSpeedMenuFirstId && id - kSpeedMenuFirstId < speedSteps().size()) {
      chooseSpeedLimit(id - kSpeedMenuFirstId);
      result = 0;
      return true;
    }
  }
  // The progress area is a drag area, so its right clicks come as non-client ones; the press is
  // kept from the system (its window menu), the release opens the speed menu.
  if ((msg == WM_NCRBUTTONDOWN || msg == WM_NCRBUTTONUP) && Enabled()) {
    const POINT screen{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    POINT client = screen;
    if (ScreenToClient(Handle(), &client) && InProgressArea(client)) {
      if (msg == WM_NCRBUTTONUP) OpenSpeedMenu(screen);
      result = 0;
      return true;
    }
  }
  if (msg == WM_NCHITTEST) {
    result = Enabled() ? HitTest(lp, msg, wp) : HTNOWHERE;
    return true;
  }
  if (msg == WM_MOVE) {
    result = 0;
    PlacePagePane();  // a window of its own: it moves only when told
    // Dragged by a drag area: the window behind follows (it moves this one when dragged itself).
    RECT r;
    if (Enabled() && dragHit && back_.Handle() && GetWindowRect(Handle(), &r))
      SetWindowPos(back_.Handle(), HWND_TOP, r.left, r.top, 0, 0, SWP_NOSIZE);
    return true;
  }
  return false;
}
