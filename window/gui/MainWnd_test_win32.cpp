// The launcher window's set-up steps on real windows with the launcher's own resources (image
// pack, string table, font): region, drag areas and pairing, languages, the background picture,
// the web pane, the taskbar, the pause button and the speed-limit menu.
#include <exdispid.h>
#include <gtest/gtest.h>
#include <mshtmhst.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Units/PlayerChoices.h"
#include "Units/SpeedLimit.h"
#include "framework/msgbox.h"
#include "framework/win32_util.h"
#include "graphics/PngImage.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"
#include "window/Application_win32.h"
#include "window/MainWnd_win32.h"
#include "window/Settings.h"
#include "window/Taskbar_win32.h"
#include "window/gui/BackgroundWithoutSettings_win32.h"

namespace {

// COM for the shell's taskbar object and the web pane, as the program entry has it.
const bool comReady = SUCCEEDED(OleInitialize(nullptr));

// The browser engine's readings, where no engine is installed: the pane's own window, site and
// event sink are real, only the ready state and the address are set by the test.
class PaneWithoutEngine : public TWebBrowser {
 public:
  using TWebBrowser::TWebBrowser;
  int readyState = READYSTATE_UNINITIALIZED;
  std::string location = "https://orvandel.example/news";
  IDispatch* topFrame = reinterpret_cast<IDispatch*>(&location);  // a marker, never called
  int ReadyState() const override { return readyState; }
  std::string LocationURL() const override { return location; }
  bool IsTopFrame(IDispatch* frame) const override { return frame == topFrame; }
};

struct ShellCall {
  HWND owner;
  std::wstring verb;
  std::string address;
};

// One menu line as the system holds it.
struct MenuLine {
  UINT id;
  std::string text;
  bool checked;
};

std::vector<MenuLine> linesOf(HMENU menu) {
  std::vector<MenuLine> lines;
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    lines.push_back(
        {GetMenuItemID(menu, i), win32::narrow(std::wstring(text)), (state & MF_CHECKED) != 0});
  }
  return lines;
}

// A TMainForm whose creation step runs only the steps a test asks for. Its shell requests are
// recorded instead of opening a browser, and its popup menus instead of showing them.
class StepForm : public TMainForm {
 public:
  explicit StepForm(TBackgroundForm& back) : TMainForm(back) {}
  std::function<void(StepForm&)> steps;
  std::vector<ShellCall> shellCalls;
  std::vector<std::vector<MenuLine>> menusShown;
  bool paneWithoutEngine = false;

  PaneWithoutEngine& pane() { return static_cast<PaneWithoutEngine&>(*pagePane); }

 protected:
  void FormCreate() override {
    BindControls();
    if (steps) steps(*this);
  }
  void ShellOpen(HWND owner, const std::wstring& verb, const std::string& address) override {
    shellCalls.push_back({owner, verb, address});
  }
  std::unique_ptr<TWebBrowser> MakePagePane() override {
    if (!paneWithoutEngine) return TMainForm::MakePagePane();
    return std::make_unique<PaneWithoutEngine>(Handle());
  }
  void ShowMenu(HMENU menu, POINT) override { menusShown.push_back(linesOf(menu)); }
};

// Runs what is queued; true when the message loop was told to end.
bool pump() {
  bool quit = false;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return quit;
}

// The two instances as the program creates them: the background composed from the pack, the
// foreground through its creation steps up to the drag mask (no update run, no pane unless asked).
struct Pair {
  std::unique_ptr<BackgroundWithoutSettings> bg;
  std::unique_ptr<StepForm> fg;
  explicit Pair(std::function<void(StepForm&)> fgSteps = nullptr) {
    bg = std::make_unique<BackgroundWithoutSettings>();
    bg->Create(nullptr, true);
    fg = std::make_unique<StepForm>(*bg);
    fg->steps = std::move(fgSteps);
    if (!fg->steps)
      fg->steps = [](StepForm& f) {
        f.imagePack.Load(ResourceName(uint16_t{1}));
        f.RegisterLanguageFonts();
        f.ApplyLanguage("");
        f.BuildRegion();
        f.ApplyColorKey();
        f.StartBtn->SetEnabled(false);
        f.FullCheckBtn->SetEnabled(false);
        f.BuildHitMask();
      };
    fg->Create(bg->Handle(), false);
    pump();
  }
  ~Pair() {
    fg.reset();
    bg.reset();
  }
  RECT rectOf(const TForm& f) const {
    RECT r{};
    GetWindowRect(f.Handle(), &r);
    return r;
  }
};

bool inRegion(HWND w, int x, int y) {
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  const bool has = GetWindowRgn(w, r) != ERROR;
  const bool in = has && PtInRegion(r, x, y);
  DeleteObject(r);
  return in;
}

TEST(MainWindow, BackgroundTakesThePicturesSizeAndKeepsNoControls) {
  ASSERT_TRUE(comReady);
  Pair p;
  EXPECT_TRUE(GetWindowLongPtrW(p.bg->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(GetWindowLongPtrW(p.bg->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_TRUE(p.bg->ControlList().empty());
  const RECT r = p.rectOf(*p.bg);
  EXPECT_EQ(r.right - r.left, 800);
  EXPECT_EQ(r.bottom - r.top, 600);
  // The foreground is owned by it: above it, without a taskbar button of its own.
  EXPECT_EQ(GetWindow(p.fg->Handle(), GW_OWNER), p.bg->Handle());
  EXPECT_FALSE(GetWindowLongPtrW(p.fg->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
}

TEST(MainWindow, RegionIsTheVisibleControlsLessFullyTransparentButtonPixels) {
  Pair p;
  const struct {
    const char* what;
    int x, y;
    bool in;
  } cases[] = {
      {"Panel1, hidden but kept", 780, 10, true},
      {"Panel1 beyond the window", 799, 28, true},
      {"outside every control", 100, 150, false},
      {"progress bar", 170, 340, true},
      {"label", 250, 325, true},
      {"link button's transparent corner", 273, 216, false},
      {"link button's emblem", 273 + 27, 216 + 22, true},
      {"close button's transparent corner", 722, 89, false},
      {"minimise button: one key colour keeps the whole rectangle", 679, 89, true},
      {"start button's rounded corner", 340, 406, false},
      {"start button's face", 440, 426, true},
      {"hidden control-panel button", 470, 20, false},
      {"hidden language button", 780, 40, false},
      {"pause button's face", 80 + 31, 323 + 27, true},
      {"pause button's transparent corner", 80, 323, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inRegion(p.fg->Handle(), c.x, c.y), c.in) << c.what;
  }
  EXPECT_EQ(p.fg->background->Width(), 800);  // the foreground paints the background picture
  EXPECT_TRUE(GetWindowLongPtrW(p.fg->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(p.fg->Handle(), &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(255, 255, 255));
  EXPECT_EQ(flags & LWA_COLORKEY, DWORD(LWA_COLORKEY));
}

TEST(MainWindow, OverlappingButtonsRegionFollowsTheLaterButtonsPicture) {
  // Each button adds its whole rectangle before its transparent pixels are taken out, so where
  // two buttons overlap the later one's picture decides.
  Pair p([](StepForm& f) {
    f.imagePack.Load(ResourceName(uint16_t{1}));
    f.ForumBtn->SetBounds(f.WebsiteBtn->Left(), f.WebsiteBtn->Top(), f.ForumBtn->Width(),
                          f.ForumBtn->Height());
    f.BuildRegion();
  });
  const int x = p.fg->WebsiteBtn->Left(), y = p.fg->WebsiteBtn->Top();
  EXPECT_FALSE(inRegion(p.fg->Handle(), x, y));            // transparent in both pictures
  EXPECT_TRUE(inRegion(p.fg->Handle(), x + 5, y + 22));    // transparent only in the earlier one
  EXPECT_FALSE(inRegion(p.fg->Handle(), x + 50, y + 40));  // beyond the narrower later button
}

TEST(MainWindow, LabelsAndBarsDragButtonsPressTheBackgroundAlwaysDrags) {
  Pair p;
  const RECT fg = p.rectOf(*p.fg);
  const struct {
    const char* what;
    bool foreground;
    int x, y;
    LRESULT answer;
  } cases[] = {
      {"status label", true, 300, 328, HTCAPTION},
      {"speed label", true, 170, 385, HTCAPTION},
      {"file bar", true, 400, 345, HTCAPTION},
      {"close button", true, 740, 100, HTCLIENT},
      {"start button", true, 440, 426, HTCLIENT},
      {"background window", false, 50, 50, HTCAPTION},
      {"background window under a button", false, 740, 100, HTCAPTION},
  };
  for (const auto& c : cases) {
    HWND w = c.foreground ? p.fg->Handle() : p.bg->Handle();
    const LRESULT r = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(fg.left + c.x, fg.top + c.y));
    EXPECT_EQ(r, c.answer) << c.what;
    if (c.foreground) {
      EXPECT_EQ(p.fg->dragHit, c.answer == HTCAPTION) << c.what;
    }
  }
  EnableWindow(p.fg->Handle(), FALSE);
  EXPECT_EQ(SendMessageW(p.fg->Handle(), WM_NCHITTEST, 0, MAKELPARAM(fg.left + 300, fg.top + 328)),
            HTNOWHERE);
  EnableWindow(p.fg->Handle(), TRUE);
}

TEST(MainWindow, EachWindowTakesItsPartnerAlongOnlyWhenTheUserMovedIt) {
  Pair p;
  const RECT start = p.rectOf(*p.bg);
  auto moveTo = [](TForm& f, int x, int y) {
    SetWindowPos(f.Handle(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  auto hitAt = [&](int x, int y) {
    const RECT r = p.rectOf(*p.fg);
    SendMessageW(p.fg->Handle(), WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y));
  };

  // A drag on a label moves the foreground: the background follows to the same corner.
  hitAt(300, 328);
  moveTo(*p.fg, start.left + 40, start.top + 30);
  EXPECT_EQ(p.rectOf(*p.bg).left, start.left + 40);
  EXPECT_EQ(p.rectOf(*p.bg).top, start.top + 30);

  // Moved while the last hit was on a button: the foreground was moved by its partner.
  hitAt(740, 100);
  moveTo(*p.fg, start.left + 70, start.top + 70);
  EXPECT_EQ(p.rectOf(*p.bg).left, start.left + 40);

  // The background always takes the foreground along.
  moveTo(*p.bg, start.left + 5, start.top + 6);
  EXPECT_EQ(p.rectOf(*p.fg).left, start.left + 5);
  EXPECT_EQ(p.rectOf(*p.fg).top, start.top + 6);

  // A disabled window pairs nothing.
  EnableWindow(p.bg->Handle(), FALSE);
  moveTo(*p.bg, start.left + 90, start.top + 90);
  EXPECT_EQ(p.rectOf(*p.fg).left, start.left + 5);
  EnableWindow(p.bg->Handle(), TRUE);
}

TEST(MainWindow, MinimisingHidesBothWindowsAndRestoringBringsThemBackAligned) {
  Pair p;
  ShowWindow(p.bg->Handle(), SW_MINIMIZE);  // what the minimise button asks of the application
  pump();
  EXPECT_TRUE(IsIconic(p.bg->Handle()));
  EXPECT_FALSE(IsWindowVisible(p.fg->Handle()));
  ShowWindow(p.bg->Handle(), SW_RESTORE);
  pump();
  EXPECT_TRUE(IsWindowVisible(p.fg->Handle()));
  const RECT bg = p.rectOf(*p.bg), fg = p.rectOf(*p.fg);
  EXPECT_EQ(bg.left, fg.left);
  EXPECT_EQ(bg.top, fg.top);
}

// The picture of the pack with that id, decoded.
TPngImage packImage(TMainForm& f, int id) {
  TPngImage png;
  f.imagePack.GetImage(id, png);
  return png;
}

bool samePixels(const TGraphic* a, const TPngImage& b) {
  if (!a || a->Width() != b.Width() || a->Height() != b.Height()) return false;
  for (int y = 0; y < b.Height(); y += 3) {
    for (int x = 0; x < b.Width(); x += 3) {
      if (!(a->Pixel(x, y) == b.Pixel(x, y))) return false;
    }
  }
  return true;
}

TEST(MainWindow, FirstLanguageTextsFontAndButtonPictures) {
  Pair p;
  TMainForm& f = *p.fg;
  ASSERT_EQ(f.languageTexts->Count(), 28);
  EXPECT_EQ((*f.languageTexts)[13], "Connection lost, reconnecting: ");
  EXPECT_EQ((*f.languageTexts)[14], "Refused an outdated update list");
  EXPECT_EQ((*f.languageTexts)[17].substr(0, 40), "The server's update list expired on %1 (");
  EXPECT_EQ((*f.languageTexts)[18], "Not enough room on the disk for the update");
  EXPECT_EQ((*f.languageTexts)[22], "Recording the update");
  EXPECT_EQ(f.lblStatus->Caption(), "Checking files, please wait...");
  const std::string face = (*f.languageTexts)[0].substr((*f.languageTexts)[0].find('|') + 1);
  EXPECT_EQ(f.lblStatus->FontName(), face);
  EXPECT_EQ(f.speedStatus->FontName(), face);
  EXPECT_TRUE(samePixels(f.FullCheckBtn->DisPict().Graphic(), packImage(f, 50)));
  EXPECT_TRUE(samePixels(f.FullCheckBtn->Picture().Graphic(), packImage(f, 50)));  // disabled
  EXPECT_TRUE(samePixels(f.FullCheckBtn->UpPict().Graphic(), packImage(f, 51)));
  EXPECT_TRUE(samePixels(f.FullCheckBtn->DownPict().Graphic(), packImage(f, 51)));
  EXPECT_TRUE(samePixels(f.FullCheckBtn->OverPict().Graphic(), packImage(f, 52)));
  EXPECT_TRUE(samePixels(f.StartBtn->DisPict().Graphic(), packImage(f, 53)));
  EXPECT_TRUE(samePixels(f.StartBtn->UpPict().Graphic(), packImage(f, 54)));
  EXPECT_TRUE(samePixels(f.StartBtn->OverPict().Graphic(), packImage(f, 55)));
}

TEST(MainWindow, LanguageButtonsSwitchTextsPicturesAndKeepTheStatusParameter) {
  Pair p;
  TMainForm& f = *p.fg;
  f.lblStatus->SetTag(-4);
  f.lblStatus->SetCaption("Downloading Data\\maps\\a.pak");
  const TGraphic* before = f.StartBtn->DisPict().Graphic();

  f.engBtnClick(f.engBtn);  // the language in force: nothing changes, not even the pictures
  EXPECT_EQ(f.StartBtn->DisPict().Graphic(), before);
  EXPECT_EQ(f.lblStatus->Caption(), "Downloading Data\\maps\\a.pak");

  f.secondlangBtnClick(f.secondlangBtn);
  EXPECT_EQ(f.languageBase, 100);
  EXPECT_EQ(f.lblStatus->Caption(), "Baixando Data\\maps\\a.pak");
  EXPECT_EQ((*f.languageTexts)[7], "Todos os arquivos estão atualizados");
  EXPECT_EQ((*f.languageTexts)[13], "Conexão perdida, reconectando: ");
  EXPECT_EQ((*f.languageTexts)[15], "Lista de atualizações expirada recusada");
  EXPECT_NE((*f.languageTexts)[16].find("(número %1)"), std::string::npos);
  EXPECT_TRUE(samePixels(f.StartBtn->DisPict().Graphic(), packImage(f, 153)));
  EXPECT_TRUE(samePixels(f.FullCheckBtn->OverPict().Graphic(), packImage(f, 152)));

  f.lblStatus->SetTag(0);  // not managed: the caption stays
  f.lblStatus->SetCaption("custom");
  f.engBtnClick(f.engBtn);
  EXPECT_EQ(f.languageBase, 0);
  EXPECT_EQ(f.lblStatus->Caption(), "custom");
  EXPECT_EQ((*f.languageTexts)[7], "All files are up to date, You may start the game");
  EXPECT_TRUE(samePixels(f.StartBtn->DisPict().Graphic(), packImage(f, 53)));

  f.lblStatus->SetTag(7);
  f.secondlangBtnClick(f.secondlangBtn);
  EXPECT_EQ(f.lblStatus->Caption(), "Todos os arquivos estão atualizados");
}

TEST(MainWindow, PagePaneStaysHiddenUntilAPageCompletes) {
  Pair p;
  TMainForm& f = *p.fg;
  f.CreatePagePane();
  ASSERT_NE(f.pagePane, nullptr);
  EXPECT_FALSE(f.pageLoaded);
  EXPECT_FALSE(f.pagePane->Visible());
  RECT r{};
  GetWindowRect(f.pagePane->Handle(), &r);
  MapWindowPoints(nullptr, f.Handle(), reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 772);
  EXPECT_EQ(r.top, 8);
  EXPECT_EQ(GetParent(f.pagePane->Handle()), f.Handle());

  // Before a page has completed, navigation and new windows are left to the pane.
  bool cancel = false;
  f.PageBeforeNavigate(nullptr, "http://127.0.0.1:9/elsewhere", 0, "", cancel);
  EXPECT_FALSE(cancel);
  msgbox::clearRecorded();
  f.PageNewWindow(nullptr, cancel);
  EXPECT_FALSE(cancel);
  EXPECT_TRUE(msgbox::recorded().empty());

  // Afterwards the first new-window event shows nothing: the one with the address decides.
  f.pageLoaded = true;
  f.PageNewWindow(nullptr, cancel);
  EXPECT_FALSE(cancel);
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST(MainWindow, TaskbarObjectFromWindows7On) {
  const struct {
    DWORD major, minor;
    bool supported;
  } cases[] = {{5, 1, false}, {6, 0, false}, {6, 1, true}, {6, 2, true}, {10, 0, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(taskbarSupported(c.major, c.minor), c.supported) << c.major << "." << c.minor;
  }
  Pair p([](StepForm& f) { f.CreateTaskbar(); });
  ASSERT_NE(p.fg->taskbarList, nullptr);
  auto* taskbar = static_cast<TWinTaskbar*>(p.fg->taskbarList);
  EXPECT_EQ(taskbar->LastState(), TaskbarState::NoProgress);
  taskbar->SetProgressValue(3, 7);
  EXPECT_EQ(taskbar->LastDone(), 3u);
}

TEST(MainWindow, TaskbarProgressWaitsForTheButtonAndIsShownAgainWhenItIsMadeAnew) {
  Pair p([](StepForm& f) { f.CreateTaskbar(); });
  auto* taskbar = static_cast<TWinTaskbar*>(p.fg->taskbarList);
  ASSERT_NE(taskbar, nullptr);
  taskbar->SetProgressState(TaskbarState::Normal);
  taskbar->SetProgressValue(3, 7);
  EXPECT_FALSE(taskbar->ButtonReady()) << "no button yet: the shell would drop the progress";
  // What the shell sends the window that owns the button, at first and after Explorer restarts.
  for (int shown = 0; shown < 2; ++shown) {
    SendMessageW(p.bg->Handle(), TWinTaskbar::ButtonCreatedMessage(), 0, 0);
    EXPECT_TRUE(taskbar->ButtonReady());
    EXPECT_EQ(taskbar->LastState(), TaskbarState::Normal);
    EXPECT_EQ(taskbar->LastDone(), 3u);
    EXPECT_EQ(taskbar->LastTotal(), 7u);
  }
  // A taskbar object made after the button existed is ready at once.
  Pair later([](StepForm&) {});
  SendMessageW(later.bg->Handle(), TWinTaskbar::ButtonCreatedMessage(), 0, 0);
  later.fg->CreateTaskbar();
  EXPECT_TRUE(static_cast<TWinTaskbar*>(later.fg->taskbarList)->ButtonReady());
}

// --- the pair's own close and minimise ---

TEST(MainWindow, ForegroundsCloseActsOnThePairAndEndsTheLoop) {
  const struct {
    const char* what;
    UINT msg;
    WPARAM wp;
  } cases[] = {
      {"Alt+F4 or the system menu's Close on the foreground", WM_SYSCOMMAND, SC_CLOSE},
      {"a close request sent to the foreground", WM_CLOSE, 0},
      {"the taskbar's Close on the background", WM_SYSCOMMAND, SC_CLOSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    ASSERT_TRUE(IsWindowVisible(p.bg->Handle()) && IsWindowVisible(p.fg->Handle()));
    const bool toBackground = std::string(c.what).find("background") != std::string::npos;
    SendMessageW(toBackground ? p.bg->Handle() : p.fg->Handle(), c.msg, c.wp, 0);
    EXPECT_TRUE(pump()) << "the message loop goes on";
    // Nothing of the launcher stays on screen, and the foreground takes no more input.
    EXPECT_FALSE(IsWindowVisible(p.bg->Handle()));
    EXPECT_FALSE(IsWindowVisible(p.fg->Handle()));
    EXPECT_TRUE(p.fg->closing);
    EXPECT_FALSE(IsWindowEnabled(p.fg->Handle()));
  }
}

TEST(MainWindow, ForegroundsMinimiseMinimisesThePair) {
  Pair p;
  SendMessageW(p.fg->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  pump();
  EXPECT_TRUE(IsIconic(p.bg->Handle()));
  EXPECT_FALSE(IsIconic(p.fg->Handle()));
  EXPECT_FALSE(IsWindowVisible(p.fg->Handle()));
  SendMessageW(p.bg->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  pump();
  EXPECT_FALSE(IsIconic(p.bg->Handle()));
  EXPECT_TRUE(IsWindowVisible(p.fg->Handle()));
  EXPECT_EQ(p.rectOf(*p.bg).left, p.rectOf(*p.fg).left);
  EXPECT_EQ(p.rectOf(*p.bg).top, p.rectOf(*p.fg).top);
}

TEST(MainWindow, NoRunStartsOnceThePairIsClosing) {
  Pair p;
  p.fg->BeginClosing();
  // What a click or a queued call could still ask while the closing form waits for its run.
  p.fg->FullCheckBtnClick(p.fg->FullCheckBtn);
  p.fg->StartDownload(false);
  EXPECT_EQ(p.fg->downloader, nullptr);
}

// --- the web pane's events, sent to its sink as the engine sends them ---

VARIANT byRef(VARIANT* v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BYREF | VT_VARIANT;
  r.pvarVal = v;
  return r;
}

VARIANT ofText(BSTR b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = b;
  return v;
}

VARIANT ofInt(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

VARIANT ofDispatch(IDispatch* d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = d;
  return v;
}

// The out-arguments the handlers write: the cancel flag, a new window.
VARIANT cancelOut(VARIANT_BOOL* cancel) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_BOOL;
  v.pboolVal = cancel;
  return v;
}

VARIANT windowOut(IDispatch** window) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_DISPATCH;
  v.ppdispVal = window;
  return v;
}

// Arguments are given last first, as in DISPPARAMS.
HRESULT sendEvent(TWebBrowser& pane, DISPID id, VARIANT* lastFirst, UINT n) {
  DISPPARAMS params{lastFirst, nullptr, n, 0};
  return pane.EventSink()->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                  nullptr, nullptr, nullptr);
}

void documentComplete(TWebBrowser& pane, const wchar_t* url) {
  BSTR b = SysAllocString(url);
  VARIANT address = ofText(b);
  VARIANT a[2] = {byRef(&address), ofDispatch(nullptr)};
  EXPECT_EQ(sendEvent(pane, DISPID_DOCUMENTCOMPLETE, a, 2), S_OK);
  SysFreeString(b);
}

// The cancel flag as the handlers left it.
bool beforeNavigate(TWebBrowser& pane, const wchar_t* url) {
  BSTR b = SysAllocString(url), target = SysAllocString(L"");
  VARIANT address = ofText(b), frame = ofText(target), flags = ofInt(0), post, headers;
  VariantInit(&post);
  VariantInit(&headers);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT a[7] = {cancelOut(&cancel), byRef(&headers), byRef(&post),       byRef(&frame),
                  byRef(&flags),      byRef(&address), ofDispatch(nullptr)};
  EXPECT_EQ(sendEvent(pane, DISPID_BEFORENAVIGATE2, a, 7), S_OK);
  SysFreeString(b);
  SysFreeString(target);
  return cancel != VARIANT_FALSE;
}

bool newWindow(TWebBrowser& pane) {
  IDispatch* window = nullptr;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT a[2] = {cancelOut(&cancel), windowOut(&window)};
  EXPECT_EQ(sendEvent(pane, DISPID_NEWWINDOW2, a, 2), S_OK);
  return cancel != VARIANT_FALSE;
}

// NewWindow3 for url; the cancel flag as the handlers left it.
bool newWindowTo(TWebBrowser& pane, const wchar_t* url) {
  IDispatch* window = nullptr;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  BSTR address = SysAllocString(url), context = SysAllocString(L"https://orvandel.example/news");
  VARIANT a[5] = {ofText(address), ofText(context), ofInt(0), cancelOut(&cancel),
                  windowOut(&window)};
  EXPECT_EQ(sendEvent(pane, DISPID_NEWWINDOW3, a, 5), S_OK);
  SysFreeString(address);
  SysFreeString(context);
  return cancel != VARIANT_FALSE;
}

void navigateError(TWebBrowser& pane, IDispatch* frame, const wchar_t* url, int status) {
  BSTR address = SysAllocString(url), target = SysAllocString(L"");
  VARIANT addressV = ofText(address), targetV = ofText(target), statusV = ofInt(status);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT a[5] = {cancelOut(&cancel), byRef(&statusV), byRef(&targetV), byRef(&addressV),
                  ofDispatch(frame)};
  EXPECT_EQ(sendEvent(pane, DISPID_NAVIGATEERROR, a, 5), S_OK);
  SysFreeString(address);
  SysFreeString(target);
}

TEST(MainWindow, PagePaneShowsTheFirstCompletePageThenDivertsWebLinksOnly) {
  Pair p([](StepForm& f) {
    f.paneWithoutEngine = true;
    f.CreatePagePane();
  });
  StepForm& f = *p.fg;
  PaneWithoutEngine& pane = f.pane();
  msgbox::clearRecorded();

  // Loading: redirects and windows are the pane's own business.
  EXPECT_FALSE(beforeNavigate(pane, L"https://orvandel.example/start"));
  EXPECT_FALSE(newWindow(pane));
  pane.readyState = READYSTATE_INTERACTIVE;
  documentComplete(pane, L"https://ads.example/frame");  // a frame, the page is not complete
  EXPECT_FALSE(f.pageLoaded);
  EXPECT_FALSE(pane.Visible());
  EXPECT_TRUE(f.shellCalls.empty());
  EXPECT_TRUE(msgbox::recorded().empty());

  pane.readyState = READYSTATE_COMPLETE;
  documentComplete(pane, L"https://orvandel.example/news");
  EXPECT_TRUE(f.pageLoaded);
  EXPECT_TRUE(pane.Visible());
  EXPECT_EQ(f.Controls().front(), f.Panel1) << "the panel is painted under everything";
  EXPECT_EQ(GetWindow(pane.Handle(), GW_OWNER), f.Handle()) << "the pane lies over the form";

  // From now on every navigation leaves the pane; only web pages reach the shell.
  const struct {
    const wchar_t* address;
    bool toShell;
  } links[] = {
      {L"https://forum.example/t/1", true},
      {L"HTTP://127.0.0.1:9/upper", true},
      {L"file:///C:/windows/system32/cmd.exe", false},
      {L"\\\\host\\share\\setup.exe", false},
      {L"ms-settings:privacy", false},
      {L"javascript:alert(1)", false},
      {L"httpx://not.web/", false},
  };
  for (const auto& l : links) {
    const std::string address = win32::narrow(l.address);
    SCOPED_TRACE(address);
    f.shellCalls.clear();
    EXPECT_TRUE(beforeNavigate(pane, l.address));
    if (l.toShell) {
      ASSERT_EQ(f.shellCalls.size(), 1u);
      EXPECT_EQ(f.shellCalls[0].address, address);
      EXPECT_EQ(f.shellCalls[0].verb, L"open");
    } else {
      EXPECT_TRUE(f.shellCalls.empty());
    }
  }

  // A new window never opens: a web page goes to the player's browser, anything else nowhere,
  // and no box.
  f.shellCalls.clear();
  EXPECT_FALSE(newWindow(pane));
  EXPECT_TRUE(newWindowTo(pane, L"https://forum.example/popup"));
  EXPECT_TRUE(newWindowTo(pane, L"file:///C:/windows/system32/cmd.exe"));
  ASSERT_EQ(f.shellCalls.size(), 1u);
  EXPECT_EQ(f.shellCalls[0].address, "https://forum.example/popup");
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST(MainWindow, PagePaneStaysHiddenWhenThePageItselfFailedToLoad) {
  Pair p([](StepForm& f) {
    f.paneWithoutEngine = true;
    f.CreatePagePane();
  });
  StepForm& f = *p.fg;
  PaneWithoutEngine& pane = f.pane();
  // A frame inside the page that fails (an advertisement) does not count.
  navigateError(pane, nullptr, L"https://ads.example/frame", 404);
  pane.readyState = READYSTATE_COMPLETE;
  documentComplete(pane, L"https://orvandel.example/news");
  EXPECT_TRUE(pane.Visible());

  f.CreatePagePane();
  PaneWithoutEngine& again = f.pane();
  navigateError(again, again.topFrame, L"https://orvandel.example/news", -2146697211);
  again.readyState = READYSTATE_COMPLETE;
  documentComplete(again, L"res://ieframe.dll/dnserrordiagoff.htm");  // the engine's error page
  EXPECT_FALSE(f.pageLoaded);
  EXPECT_FALSE(again.Visible());
}

// Pixels of the screen area that are not white, as the X server shows them (the compositor's
// picture, which is what the player sees and where a colour key cuts holes); -1 when no picture.
int nonWhiteOnScreen(const RECT& r) {
  const std::string dir = orvtest::makeScratchDir("pane-shot");
  const std::string shot = dir + "\\shot.png";
  const std::string crop = std::to_string(r.right - r.left) + "x" +
                           std::to_string(r.bottom - r.top) + "+" + std::to_string(r.left) + "+" +
                           std::to_string(r.top);
  int count = -1;
  if (orvtest::runUnix("import -window root -crop " + crop + " +repage " +
                       orvtest::shellQuote(orvtest::toUnixPath(shot))) == 0) {
    std::string bytes;
    TPngImage png;
    if (orvtest::readFile(shot, bytes)) {
      png.LoadFromBytes(bytes);
      count = 0;
      for (int y = 0; y < png.Height(); ++y)
        for (int x = 0; x < png.Width(); ++x) {
          const TRgba p = png.Pixel(x, y);
          if (p.r != 255 || p.g != 255 || p.b != 255) ++count;
        }
    }
  }
  orvtest::removeTree(dir);
  return count;
}

// The foreground's colour key is white: a white area of a page must still show, and take clicks,
// rather than let the background picture through.
TEST(MainWindow, WhiteOfThePageShowsOnTheScreen) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || orvtest::findUnixProgram("import").empty())
    GTEST_SKIP() << "no X display or no ImageMagick";
  Pair p([](StepForm& f) {
    f.imagePack.Load(ResourceName(uint16_t{1}));
    f.BuildRegion();
    f.ApplyColorKey();
    f.paneWithoutEngine = true;
    f.CreatePagePane();
  });
  for (TForm* f : {static_cast<TForm*>(p.bg.get()), static_cast<TForm*>(p.fg.get())}) {
    SetWindowPos(f->Handle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(f->Handle(), SW_SHOWNA);
  }
  PaneWithoutEngine& pane = p.fg->pane();
  pane.SetVisible(true);  // its own window paints the system's window colour: white
  pane.BringToFront();
  RECT r{};
  GetWindowRect(pane.Handle(), &r);
  InflateRect(&r, -2, -2);
  r.right = std::min<LONG>(r.right, GetSystemMetrics(SM_CXSCREEN));  // the part on the screen
  r.bottom = std::min<LONG>(r.bottom, GetSystemMetrics(SM_CYSCREEN));
  ASSERT_GT(r.right - r.left, 10);
  int differing = -1;
  for (int attempt = 0; attempt < 20 && differing != 0; ++attempt) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    differing = nonWhiteOnScreen(r);
  }
  EXPECT_EQ(differing, 0) << "of " << (r.right - r.left) * (r.bottom - r.top)
                          << " pixels of the page's white area show something else";
  POINT middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  const HWND hit = WindowFromPoint(middle);
  EXPECT_TRUE(hit == pane.Handle() || IsChild(pane.Handle(), hit))
      << "a click there would not reach the page";
}

// The pane's screen rectangle and the one Panel1 has on the foreground.
void expectPaneOverPanel(StepForm& f) {
  RECT pane{}, form{};
  GetWindowRect(f.pagePane->Handle(), &pane);
  GetWindowRect(f.Handle(), &form);
  const TRect panel = f.Panel1->BoundsRect();
  EXPECT_EQ(pane.left - form.left, panel.left);
  EXPECT_EQ(pane.top - form.top, panel.top);
  EXPECT_EQ(pane.right - pane.left, panel.Width());
}

TEST(MainWindow, PaneFollowsTheWindowWhenItMovesMinimisesAndCloses) {
  Pair p([](StepForm& f) {
    f.paneWithoutEngine = true;
    f.CreatePagePane();
  });
  StepForm& f = *p.fg;
  f.pane().readyState = READYSTATE_COMPLETE;
  documentComplete(f.pane(), L"https://orvandel.example/news");
  ASSERT_TRUE(f.pane().Visible());
  expectPaneOverPanel(f);

  const RECT start = p.rectOf(*p.bg);
  // Dragging the window by its background: the foreground follows, and the pane with it.
  SetWindowPos(p.bg->Handle(), nullptr, start.left + 40, start.top + 30, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_EQ(p.rectOf(*p.fg).left, start.left + 40);
  expectPaneOverPanel(f);

  ShowWindow(p.bg->Handle(), SW_MINIMIZE);
  pump();
  EXPECT_FALSE(IsWindowVisible(f.pagePane->Handle()));
  ShowWindow(p.bg->Handle(), SW_RESTORE);
  pump();
  EXPECT_TRUE(IsWindowVisible(f.pagePane->Handle()));
  expectPaneOverPanel(f);

  SendMessageW(f.Handle(), WM_CLOSE, 0, 0);
  pump();
  EXPECT_FALSE(IsWindowVisible(f.pagePane->Handle())) << "the page stays on screen after Close";
}

TEST(MainWindow, PaneSiteFramesThePageWithoutBorderMenuOrScriptAccess) {
  Pair p([](StepForm& f) { f.CreatePagePane(); });
  IDocHostUIHandler* host = nullptr;
  ASSERT_EQ(p.fg->pagePane->EventSink()->QueryInterface(IID_IDocHostUIHandler,
                                                        reinterpret_cast<void**>(&host)),
            S_OK);
  DOCHOSTUIINFO info{};
  ASSERT_EQ(host->GetHostInfo(&info), S_OK);
  EXPECT_TRUE(info.dwFlags & DOCHOSTUIFLAG_NO3DBORDER);
  EXPECT_TRUE(info.dwFlags & DOCHOSTUIFLAG_THEME);
  POINT at{10, 10};
  EXPECT_EQ(host->ShowContextMenu(0, &at, nullptr, nullptr), S_OK) << "the engine's menu shows";
  IDispatch* external = reinterpret_cast<IDispatch*>(1);
  host->GetExternal(&external);
  EXPECT_EQ(external, nullptr);
  host->Release();
}

TEST(MainWindow, BrowserEmulationIsTheNewestModeForTheExecutablesName) {
  const wchar_t* key =
      L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
  const wchar_t* name = L"orv-emulation-test.exe";
  auto read = [&] {
    DWORD mode = 0, size = sizeof mode;
    return RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &mode, &size) ==
                   ERROR_SUCCESS
               ? mode
               : 0;
  };
  const DWORD older = 7000;
  RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &older, sizeof older);
  EXPECT_TRUE(registerBrowserEmulation("orv-emulation-test.exe"));
  EXPECT_EQ(read(), 11001u);
  EXPECT_TRUE(registerBrowserEmulation("orv-emulation-test.exe"));  // already in place
  EXPECT_EQ(read(), 11001u);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
}

TEST(MainWindow, PaneSiteAnswersNothingOnceItsControlIsGone) {
  Pair p([](StepForm& f) { f.CreatePagePane(); });
  IDispatch* sink = p.fg->pagePane->EventSink();
  sink->AddRef();  // as an engine that outlives the control would hold it
  IOleInPlaceSite* site = nullptr;
  ASSERT_EQ(sink->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site)), S_OK);
  HWND w = nullptr;
  EXPECT_EQ(site->GetWindow(&w), S_OK);
  EXPECT_EQ(w, p.fg->pagePane->Handle());

  p.fg->pagePane.reset();
  w = reinterpret_cast<HWND>(1);
  EXPECT_NE(site->GetWindow(&w), S_OK);
  EXPECT_EQ(w, nullptr);
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* doc = nullptr;
  RECT pos, clip;
  OLEINPLACEFRAMEINFO info{sizeof info};
  EXPECT_NE(site->GetWindowContext(&frame, &doc, &pos, &clip, &info), S_OK);
  EXPECT_EQ(frame, nullptr);
  const RECT r{0, 0, 10, 10};
  EXPECT_NE(site->OnPosRectChange(&r), S_OK);
  site->Release();
  sink->Release();
}

// --- the link buttons ---

TEST(MainWindow, LinkButtonsAskTheShellToOpenTheirAddressForTheApplicationWindow) {
  BackgroundWithoutSettings* bg = nullptr;
  StepForm* fg = nullptr;
  Application.CreateForm(bg);
  Application.CreateForm(fg, *bg);
  const LinkAddresses& links = linkAddresses();
  const struct {
    TImgBtn* button;
    std::string address;
  } cases[] = {
      {fg->WebsiteBtn, links.website},
      {fg->ForumBtn, links.forum},
      {fg->FbBtn, links.social},
      {fg->LbBtn, links.chat},
      {fg->CpBtn, ""},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.button, nullptr);
    SCOPED_TRACE(c.button->Name());
    fg->shellCalls.clear();
    ASSERT_TRUE(c.button->OnClick);
    c.button->OnClick(c.button);
    ASSERT_EQ(fg->shellCalls.size(), 1u);
    EXPECT_EQ(fg->shellCalls[0].owner, bg->Handle());
    EXPECT_EQ(fg->shellCalls[0].verb, L"open");
    EXPECT_EQ(fg->shellCalls[0].address, c.address);
  }
  Application.DestroyForms();
}

// --- the pause button ---

// A left click at the centre of a control, as the system delivers it.
void clickCentre(TMainForm& f, const TControl& c) {
  const LPARAM at = MAKELPARAM(c.Left() + c.Width() / 2, c.Top() + c.Height() / 2);
  SendMessageW(f.Handle(), WM_MOUSEMOVE, 0, at);
  SendMessageW(f.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(f.Handle(), WM_LBUTTONUP, 0, at);
}

TEST(MainWindow, PauseButtonTogglesTheControlAndShowsTheOtherFaceInEitherLanguage) {
  Pair p;
  TMainForm& f = *p.fg;
  ASSERT_NE(f.PauseBtn, nullptr);
  // No run: off, showing Pause.
  EXPECT_FALSE(f.PauseBtn->Enabled());
  EXPECT_TRUE(samePixels(f.PauseBtn->Picture().Graphic(), packImage(f, 56)));
  clickCentre(f, *f.PauseBtn);
  EXPECT_FALSE(f.transferControl->paused());

  f.PauseBtn->SetEnabled(true);  // as a run's start does
  // Each step: click (or switch language), then the control's state and the pictures expected.
  const struct {
    const char* what;
    std::function<void()> act;
    bool paused;
    int up;  // the pack's id of the up picture; over and disabled follow it
  } steps[] = {
      {"paused", [&] { clickCentre(f, *f.PauseBtn); }, true, 60},
      {"second language keeps Resume", [&] { f.secondlangBtnClick(f.secondlangBtn); }, true, 160},
      {"resumed", [&] { clickCentre(f, *f.PauseBtn); }, false, 157},
      {"paused again", [&] { clickCentre(f, *f.PauseBtn); }, true, 160},
      {"first language keeps Resume", [&] { f.engBtnClick(f.engBtn); }, true, 60},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(f.transferControl->paused(), step.paused);
    EXPECT_TRUE(f.PauseBtn->Enabled());
    EXPECT_TRUE(samePixels(f.PauseBtn->Picture().Graphic(), packImage(f, step.up)));
    EXPECT_TRUE(samePixels(f.PauseBtn->UpPict().Graphic(), packImage(f, step.up)));
    EXPECT_TRUE(samePixels(f.PauseBtn->OverPict().Graphic(), packImage(f, step.up + 1)));
    EXPECT_TRUE(samePixels(f.PauseBtn->DisPict().Graphic(), packImage(f, step.up - 1)));
  }
}

TEST(MainWindow, EndOfARunResumesTheControlAndTurnsThePauseButtonOff) {
  Pair p;
  TMainForm& f = *p.fg;
  f.PauseBtn->SetEnabled(true);
  clickCentre(f, *f.PauseBtn);
  ASSERT_TRUE(f.transferControl->paused());
  f.closing = true;  // nothing is to follow the run's end here, only the button's reset
  f.RunEnded(RunEnd{});
  EXPECT_FALSE(f.transferControl->paused());
  EXPECT_FALSE(f.PauseBtn->Enabled());
  EXPECT_TRUE(samePixels(f.PauseBtn->Picture().Graphic(), packImage(f, 56)));
  EXPECT_TRUE(samePixels(f.PauseBtn->UpPict().Graphic(), packImage(f, 57)));
}

// --- the speed-limit menu ---

TEST(MainWindow, SpeedMenuListsEveryStepInTheWindowsLanguageWithTheLimitInForceChecked) {
  Pair p;
  TMainForm& f = *p.fg;
  const std::vector<int64_t> steps = speedSteps();
  ASSERT_GE(steps.size(), 3u);
  ASSERT_EQ(steps[0], 0);
  const struct {
    int language;
    int64_t limit;
    int checked;  // -1: none
    std::string noLimit, limitTo;
  } cases[] = {
      {0, 0, 0, "No speed limit", "Limit the speed to "},
      {0, steps[2], 2, "No speed limit", "Limit the speed to "},
      {100, steps.back(), static_cast<int>(steps.size()) - 1, "Sem limite de velocidade",
       "Limitar a velocidade a "},
      {100, 3000001, -1, "Sem limite de velocidade", "Limitar a velocidade a "},  // not a step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + " " + std::to_string(c.limit));
    if (c.language == 0) f.engBtnClick(f.engBtn);
    if (c.language == 100) f.secondlangBtnClick(f.secondlangBtn);
    f.transferControl->setLimit(c.limit);
    const MenuHandle menu = f.BuildSpeedMenu();
    ASSERT_TRUE(menu);
    const std::vector<MenuLine> lines = linesOf(menu.get());
    ASSERT_EQ(lines.size(), steps.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].id, TMainForm::kSpeedMenuFirstId + i);
      EXPECT_EQ(lines[i].checked, static_cast<int>(i) == c.checked) << i;
      // The speed as the speed line writes it.
      const std::string text = i == 0 ? c.noLimit : c.limitTo + formatSpeed(double(steps[i]));
      EXPECT_EQ(lines[i].text, text);
    }
  }
}

TEST(MainWindow, RightClickOnTheProgressAreaOpensTheSpeedMenuElsewhereNot) {
  Pair p;
  StepForm& f = *p.fg;
  const RECT w = p.rectOf(f);
  const struct {
    const char* what;
    const TControl* control;  // its centre; nullptr: the point below
    int x, y;
    bool menu;
  } cases[] = {
      {"file bar", f.file_progress, 0, 0, true},
      {"total bar", f.total_progress, 0, 0, true},
      {"size line", f.downloadStatus, 0, 0, true},
      {"speed line", f.speedStatus, 0, 0, true},
      {"status line above the bars", nullptr, 250, 326, false},
      {"title of the skin", nullptr, 400, 110, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.menusShown.clear();
    int x = c.x, y = c.y;
    if (c.control) {
      x = c.control->Left() + c.control->Width() / 2;
      y = c.control->Top() + c.control->Height() / 2;
    }
    const LPARAM at = MAKELPARAM(w.left + x, w.top + y);
    // Elsewhere the press is the system's: it would wait for the button's release as a drag does.
    if (c.menu) {
      SendMessageW(f.Handle(), WM_NCRBUTTONDOWN, HTCAPTION, at);
      EXPECT_TRUE(f.menusShown.empty());  // the press opens nothing
    }
    SendMessageW(f.Handle(), WM_NCRBUTTONUP, HTCAPTION, at);
    ASSERT_EQ(f.menusShown.size(), c.menu ? 1u : 0u);
    if (c.menu) {
      EXPECT_EQ(f.menusShown[0].size(), speedSteps().size());
    }
  }
}

// A window set up as at a start, its player's file the given one and the operator's default the
// one given.
struct StartedPair : Pair {
  StartedPair(const std::string& choicesFile, int64_t operatorDefault)
      : Pair([choicesFile, operatorDefault](StepForm& f) {
          f.playerChoicesFile = choicesFile;
          appSettings = Settings();
          appSettings.speedLimit = operatorDefault;
          f.imagePack.Load(ResourceName(uint16_t{1}));
          f.ApplyLanguage("");
          f.LoadSpeedLimit();
          appSettings = Settings();
        }) {}
};

TEST(MainWindow, SpeedChoiceHoldsAtOnceAndIsTheLimitOfTheNextStart) {
  const std::vector<int64_t> steps = speedSteps();
  ASSERT_GE(steps.size(), 4u);
  constexpr int64_t kOperator = 3000001;
  const struct {
    const char* what;
    int choice;  // the menu line chosen in the first window; -1: none
    int64_t nextLimit;
  } cases[] = {
      {"nothing chosen: the operator's default", -1, kOperator},
      {"a step chosen", 3, steps[3]},
      {"no limit chosen, over the operator's default", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder;
    const std::string file = folder.path() + "choices";
    {
      StartedPair first(file, kOperator);
      EXPECT_EQ(first.fg->transferControl->limit(), kOperator);
      if (c.choice >= 0) {
        SendMessageW(first.fg->Handle(), WM_COMMAND, TMainForm::kSpeedMenuFirstId + c.choice, 0);
        EXPECT_EQ(first.fg->transferControl->limit(), steps[c.choice]);
        EXPECT_EQ(readPlayerChoices(file).speedLimit, std::optional<int64_t>(steps[c.choice]));
        // The menu now checks it.
        EXPECT_TRUE(linesOf(first.fg->BuildSpeedMenu().get())[c.choice].checked);
      }
      // A command beyond the steps is none of the menu's: nothing changes, nothing is written.
      const int64_t before = first.fg->transferControl->limit();
      SendMessageW(first.fg->Handle(), WM_COMMAND, TMainForm::kSpeedMenuFirstId + steps.size(), 0);
      EXPECT_EQ(first.fg->transferControl->limit(), before);
    }
    EXPECT_EQ(readPlayerChoices(file).speedLimit.has_value(), c.choice >= 0);
    StartedPair next(file, kOperator);
    EXPECT_EQ(next.fg->transferControl->limit(), c.nextLimit);
  }
}

}  // namespace
