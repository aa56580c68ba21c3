/*
 * Turns a FormLayout into a Win32 window, builds the controls it lists and routes window messages
 * to them. Create makes the window, then the controls, then runs FormCreate, and shows the form
 * last if the layout asks for it. Messages enter at StaticWndProc and go to HandleMessage; what
 * that declines goes to DefaultHandler, which passes mouse input to mouse_ and painting to Paint.
 * Painting is composed in buffer_, a surface of the client size, and then copied to the window.
 * order_ and owned_ list the same controls and views_ holds the labels' painters, so the three
 * must be kept in step.
 */
#include "window/Form_win32.h"

#include <windowsx.h>

#include <algorithm>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "controls/paint_win32.h"
#include "framework/application.h"
#include "framework/errors.h"
#include "framework/win32_util.h"
#include "graphics/ModuleResource.h"

const wchar_t kFormClass[] = L"OrvandelForm";

namespace {

void registerFormClass(WNDPROC proc) {
  // The static initialiser registers the class once per process, so the proc of the first call is
  // the one used.
  static const bool registered = [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // Without this style Windows sends no double-click messages, and the DBLCLK rows of
    // kButtonMessages would never match.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
    wc.lpszClassName = kFormClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

// Runs a piece of message handling; an exception never leaves the window procedure.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    app::showException(e.what());
  } catch (...) {
    app::showException("");
  }
}

// A null name gives an empty picture, so a layout may leave pictures out; a name with no resource
// throws.
TPicture layoutPicture(const char* name) {
  TPicture picture;
  if (name) {
    TPngImage png;
    TForm::LoadLayoutPicture(name, png);
    picture.SetGraphic(&png);
  }
  return picture;
}

// Wine builds a colour-keyed window's shape from its pixels alone and leaves the window region
// out; the pixels outside the region must then carry the key colour themselves.
bool runningOnWine() {
  // Wine's ntdll exports this function and Windows' own does not; the static keeps the first
  // answer.
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

}  // namespace

TForm::TForm(const FormLayout& layout) : layout_(layout) {}

TForm::~TForm() {
  FreeControls();
  if (handle_) {
    // With the pointer cleared, the messages DestroyWindow sends go to DefWindowProcW instead of a
    // form being torn down.
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
  }
}

void TForm::LoadLayoutPicture(const char* name, TPngImage& into) {
  std::string bytes;
  if (!res::loadModuleResource(ResourceName(name), bytes)) {
    throw Exception(std::string("Missing layout picture ") + name);
  }
  into.LoadFromBytes(bytes);
}

void TForm::Create(HWND owner, bool appWindow) {
  registerFormClass(&TForm::StaticWndProc);
  clientWidth_ = layout_.clientWidth;
  clientHeight_ = layout_.clientHeight;
  DWORD style = WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  style |= layout_.borderless ? WS_POPUP : WS_OVERLAPPEDWINDOW;
  const DWORD exStyle = appWindow ? WS_EX_APPWINDOW : 0;
  // The layout gives the client size. AdjustWindowRectEx grows the rectangle outward, so left and
  // top can turn negative and the outer size has to be taken as differences.
  RECT r{0, 0, clientWidth_, clientHeight_};
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  // The last argument comes back to StaticWndProc in WM_NCCREATE. Messages sent during this call
  // therefore already reach the form, before any control exists.
  handle_ = CreateWindowExW(exStyle, kFormClass, win32::wide(layout_.caption).c_str(), style,
                            CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, owner,
                            nullptr, GetModuleHandleW(nullptr), this);
  if (!handle_) {
    throw Exception("CreateWindowEx failed: " + std::to_string(GetLastError()));
  }
  BuildControls();
  // An exception in FormCreate is shown and the form carries on, while one in BuildControls leaves
  // Create.
  guarded([this] { FormCreate(); });
  if (layout_.visible) Show();
}

namespace {

std::unique_ptr<TControl> makeImage(const ControlLayout& c) {
  auto image = std::make_unique<TImage>();
  image->SetBounds(c.left, c.top, c.width, c.height);
  image->SetAutoSize(c.autoSize);
  if (c.picture) image->Picture() = layoutPicture(c.picture);
  return image;
}

std::unique_ptr<TControl> makeProgressBar(const ControlLayout& c) {
  auto bar = std::make_unique<TALProgressBar>();
  bar->SetBounds(c.left, c.top, c.width, c.height);
  // Pairs each picture name with its setter; the loop skips null names, so a bar may lack any of
  // the four.
  const std::pair<const char*, void (TALProgressBar::*)(const TPngImage&)> pictures[] = {
      {c.barBackground, &TALProgressBar::SetBackground},
      {c.bar, &TALProgressBar::SetBar},
      {c.decoration, &TALProgressBar::SetDecoration},
      {c.peak, &TALProgressBar::SetPeak}};
  for (const auto& [name, set] : pictures) {
    if (!name) continue;
    TPngImage png;
    TForm::LoadLayoutPicture(name, png);
    ((*bar).*set)(png);
  }
  bar->SetMax(c.max);
  bar->SetPeakX(c.peakOffsetX);
  return bar;
}

std::unique_ptr<TControl> makeImageButton(const ControlLayout& c) {
  auto button = std::make_unique<TImgBtn>();
  button->SetBounds(c.left, c.top, c.width, c.height);
  button->SetAutoSize(c.autoSize);
  // The shown picture first (it sizes the button), then the state pictures, whose frames are cut
  // against that size, then the animation and the enabled state.
  if (c.picture) button->Picture() = layoutPicture(c.picture);
  button->SetOverPict(layoutPicture(c.overPict));
  button->SetDownPict(layoutPicture(c.downPict));
  button->SetUpPict(layoutPicture(c.upPict));
  button->SetDisPict(layoutPicture(c.disPict));
  button->SetFramesCount(c.framesCount);
  button->SetInterval(c.interval);
  if (!c.enabled) button->SetEnabled(false);
  return button;
}

std::unique_ptr<TControl> makePanel(const ControlLayout& c, const LayoutFont& font) {
  auto panel = std::make_unique<TPanel>();
  panel->SetBounds(c.left, c.top, c.width, c.height);
  panel->SetFont(font);
  panel->SetCaption(c.caption);
  return panel;
}

}  // namespace

void TForm::BuildControls() {
  for (const ControlLayout& c : layout_.controls) {
    // A control without a font of its own takes the form's.
    const LayoutFont& font = c.font ? *c.font : layout_.font;
    switch (c.kind) {
      case ControlKind::Image:
        AddControl(c, makeImage(c));
        break;
      case ControlKind::ProgressBar:
        AddControl(c, makeProgressBar(c));
        break;
      case ControlKind::ImageButton:
        AddControl(c, makeImageButton(c));
        break;
      case ControlKind::Label:
        AddControl(c, MakeLabel(c, font));
        break;
      case ControlKind::Panel:
        AddControl(c, makePanel(c, font));
        break;
    }
  }
}

// A label paints through a view of its own, which is what the form holds as a graphic control.
std::unique_ptr<TControl> TForm::MakeLabel(const ControlLayout& c, const LayoutFont& font) {
  auto label = std::make_unique<TFormLabel>();
  label->SetBounds(c.left, c.top, c.width, c.height);
  label->SetFont(font);
  label->SetAlignment(c.alignment);
  label->SetTransparent(c.transparent);
  label->SetCaption(c.caption);
  auto view = std::make_unique<TLabelView>(*label);
  view->SetBounds(c.left, c.top, c.width, c.height);
  // Inserted now, so that the label's place in the paint order is that of its layout entry.
  Insert(*view);
  // The raw pointer outlives the move into views_, because the view itself stays where it is on
  // the heap.
  TLabelView* v = view.get();
  label->onInvalidate = [v](TControl&) { v->Follow(); };
  views_.push_back(std::move(view));
  return label;
}

void TForm::AddControl(const ControlLayout& c, std::unique_ptr<TControl> control) {
  control->SetName(c.name);
  control->SetTag(c.tag);
  if (auto* graphic = dynamic_cast<TGraphicControl*>(control.get())) {
    Insert(*graphic);
    if (c.onClick) {
      if (auto handler = ClickHandler(c.onClick)) graphic->OnClick = std::move(handler);
    }
  }
  if (!c.visible) control->SetVisible(false);
  // Image buttons are left out here because makeImageButton has already applied the enabled state.
  if (c.kind != ControlKind::ImageButton && !c.enabled) control->SetEnabled(false);
  // The raw pointer must be taken before the move below empties control.
  order_.push_back(control.get());
  owned_.push_back(std::move(control));
}

// Returns the first match in the order the controls were added, or null when no name matches.
TControl* TForm::FindControl(const std::string& name) const {
  for (TControl* c : order_) {
    if (c->Name() == name) return c;
  }
  return nullptr;
}

void TForm::FreeControls() {
  // Controls go in reverse order of adding. A label's view refers to the label, and mouse_ may
  // still refer to either, so these ties are cut before pop_back destroys the control.
  while (!owned_.empty()) {
    TControl* c = owned_.back().get();
    for (auto it = views_.begin(); it != views_.end(); ++it) {
      if (&(*it)->Label() == c) {
        mouse_.Forget(**it);
        views_.erase(it);
        break;
      }
    }
    if (auto* g = dynamic_cast<TGraphicControl*>(c)) mouse_.Forget(*g);
    order_.erase(std::remove(order_.begin(), order_.end(), c), order_.end());
    owned_.pop_back();
  }
}

void TForm::SendToBack(TControl* control) {
  TGraphicControl* g = dynamic_cast<TGraphicControl*>(control);
  // A label is painted by its view, so the view is what has to move in the paint order.
  for (auto& v : views_) {
    if (&v->Label() == control) g = v.get();
  }
  if (!g) return;
  // Re-inserting puts it on top; every other control is then re-inserted above it.
  std::vector<TGraphicControl*> others;
  // The others are gathered before the first Insert changes the order. With A, B, C from bottom to
  // top and C sent back, inserting C, A, B in turn gives A B C, then B C A, then C A B.
  for (TGraphicControl* c : Controls()) {
    if (c != g) others.push_back(c);
  }
  Insert(*g);
  for (TGraphicControl* c : others) Insert(*c);
  InvalidateRect(control->BoundsRect());
}

void TForm::SetClientSize(int width, int height) {
  // Create takes both values from layout_ again, so a size set before it does not last. buffer_
  // follows at the next Paint or WithCanvas.
  clientWidth_ = width;
  clientHeight_ = height;
  if (!handle_) return;
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_EXSTYLE)));
  SetWindowPos(handle_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT TForm::BoundsRect() const {
  RECT r{};
  if (handle_) GetWindowRect(handle_, &r);
  return r;
}

void TForm::SetRegion(gdi::Region region) {
  // CombineRgn needs an existing region as its target. The copy is kept because SetWindowRgn takes
  // over the handle it is given, while Paint and Show still need the shape.
  if (!regionCopy_) regionCopy_.reset(CreateRectRgn(0, 0, 0, 0));
  CombineRgn(regionCopy_.get(), region.get(), nullptr, RGN_COPY);
  SetWindowRgn(handle_, region.release(), TRUE);  // the system's from here on
}

void TForm::SetTransparentColor(TColor color) {
  colorKeyed_ = true;
  // Pixels of the key colour do not show on screen. Giving the form the same colour lets Paint's
  // fill outside the region disappear too.
  Color = color;
  // The layered style has to be on before SetLayeredWindowAttributes, which fails on a window
  // without it.
  SetWindowLongPtrW(handle_, GWL_EXSTYLE, GetWindowLongPtrW(handle_, GWL_EXSTYLE) | WS_EX_LAYERED);
  SetLayeredWindowAttributes(handle_, color, 255, LWA_COLORKEY);
  Invalidate();
}

void TForm::Show() {
  if (!handle_ || IsWindowVisible(handle_)) return;
  if (layout_.centred) {
    // Centred on the screen by the size the window has when it is first shown.
    const RECT r = BoundsRect();
    // An 800 by 600 window on a 1920 by 1080 screen goes to (560, 240). This is worked out again
    // whenever a hidden form is shown.
    const int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(handle_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(handle_, SW_SHOWNORMAL);
  UpdateWindow(handle_);
  if (!shownOnce_ && colorKeyed_ && regionCopy_ && runningOnWine()) {
    // Paint the whole surface once without the region (outside it the paint is the key colour),
    // then give the region back.
    SetWindowRgn(handle_, nullptr, FALSE);
    RedrawWindow(handle_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    // The window gets a fresh copy to own, so regionCopy_ stays with the form.
    gdi::Region again(CreateRectRgn(0, 0, 0, 0));
    CombineRgn(again.get(), regionCopy_.get(), nullptr, RGN_COPY);
    SetWindowRgn(handle_, again.release(), TRUE);
  }
  shownOnce_ = true;
}

void TForm::Close() {
  // Posting lets the handler that called Close return before the message loop delivers WM_CLOSE.
  if (handle_) PostMessageW(handle_, WM_CLOSE, 0, 0);
}

void TForm::Invalidate() {
  if (handle_) ::InvalidateRect(handle_, nullptr, FALSE);
}

void TForm::WithCanvas(const std::function<void(TCanvas&)>& draw) {
  if (!handle_ || !buffer_.Resize(clientWidth_, clientHeight_)) return;
  // Resetting first makes Dirty cover just what this draw writes.
  buffer_.ResetDirty();
  draw(buffer_);
  // What the control drew is composed again with everything above it and shown now.
  const TRect d = buffer_.Dirty();
  // The dirty area grows through the block primitives alone, so a draw that only puts text on DC()
  // ends here without a repaint.
  if (IsRectEmpty(d)) return;
  const RECT r{d.left, d.top, d.right, d.bottom};
  RedrawWindow(handle_, &r, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void TForm::InvalidateRect(const TRect& r) {
  if (!handle_ || IsRectEmpty(r)) return;
  const RECT rc{r.left, r.top, r.right, r.bottom};
  ::InvalidateRect(handle_, &rc, FALSE);
}

void TForm::Paint() {
  PAINTSTRUCT ps;
  // BeginPaint marks the area as painted; without it Windows would keep sending WM_PAINT. It is
  // therefore called, and paired with EndPaint, even when the buffer cannot be sized.
  HDC dc = BeginPaint(handle_, &ps);
  if (dc && buffer_.Resize(clientWidth_, clientHeight_)) {
    const TRect area{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
    // Guarding inside Paint lets a control's exception be reported and still reach EndPaint.
    guarded([&] { PaintArea(buffer_, area); });
    if (regionCopy_) {
      // Outside the window region only the form's colour: nothing there is meant to show.
      gdi::Region outside(CreateRectRgn(area.left, area.top, area.right, area.bottom));
      // Leaves the part of the area that lies outside the region: for an area from 0 to 100 across
      // and a region from 20 to 80, the strips 0 to 20 and 80 to 100.
      CombineRgn(outside.get(), outside.get(), regionCopy_.get(), RGN_DIFF);
      gdi::Brush brush(CreateSolidBrush(Color));
      FillRgn(buffer_.DC(), outside.get(), brush.get());
    }
    GdiFlush();
    BitBlt(dc, area.left, area.top, area.Width(), area.Height(), buffer_.DC(), area.left, area.top,
           SRCCOPY);
  }
  EndPaint(handle_, &ps);
}

void TForm::MouseMove(LPARAM lp) {
  // One request yields one WM_MOUSELEAVE. The flag avoids asking on every move, and DefaultHandler
  // clears it on that message so the next move asks again.
  if (!trackingLeave_) {
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, handle_, 0};
    trackingLeave_ = TrackMouseEvent(&t) != FALSE;
  }
  mouse_.MouseMove(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
}

void TForm::MouseButton(TMouseButton button, bool down, WPARAM wp, LPARAM lp, bool second) {
  // These macros keep the sign, which matters under capture: a position left of or above the
  // client area is negative.
  const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  if (down) {
    // The control that takes a press gets every mouse message until the release.
    if (mouse_.MouseDown(button, shiftOf(wp) | (second ? ssDouble : 0), x, y)) SetCapture(handle_);
  } else {
    // Capture is given up before MouseUp, so that whatever the release sets off does not run with
    // the mouse still held by this window.
    if (GetCapture() == handle_) ReleaseCapture();
    mouse_.MouseUp(button, shiftOf(wp), x, y);
  }
}

// The empty function makes AddControl leave OnClick as it is.
std::function<void(TControl*)> TForm::ClickHandler(const std::string&) { return {}; }

// Returning false passes the message on to DefaultHandler.
bool TForm::HandleMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

namespace {
// The mouse button messages: which button, pressed or released, and whether a double press.
struct ButtonMessage {
  UINT msg;
  TMouseButton button;
  bool down, second;
};
// Windows sends a double click as down, up, double-click, up. The double-click message stands in
// for the second down, so its rows count as presses.
constexpr ButtonMessage kButtonMessages[] = {
    {WM_LBUTTONDOWN, TMouseButton::mbLeft, true, false},
    {WM_LBUTTONDBLCLK, TMouseButton::mbLeft, true, true},
    {WM_LBUTTONUP, TMouseButton::mbLeft, false, false},
    {WM_RBUTTONDOWN, TMouseButton::mbRight, true, false},
    {WM_RBUTTONDBLCLK, TMouseButton::mbRight, true, true},
    {WM_RBUTTONUP, TMouseButton::mbRight, false, false},
    {WM_MBUTTONDOWN, TMouseButton::mbMiddle, true, false},
    {WM_MBUTTONDBLCLK, TMouseButton::mbMiddle, true, true},
    {WM_MBUTTONUP, TMouseButton::mbMiddle, false, false},
};
}  // namespace

LRESULT TForm::DefaultHandler(UINT msg, WPARAM wp, LPARAM lp) {
  for (const ButtonMessage& b : kButtonMessages) {
    if (b.msg != msg) continue;
    guarded([&] { MouseButton(b.button, b.down, wp, lp, b.second); });
    return 0;
  }
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // the paint buffer covers everything
    case WM_PAINT:
      Paint();
      return 0;
    case WM_MOUSEMOVE:
      guarded([&] { MouseMove(lp); });
      return 0;
    case WM_MOUSELEAVE:
      trackingLeave_ = false;
      guarded([&] { mouse_.MouseLeaveWindow(); });
      return 0;
    case WM_SIZE:
      // The windows a form owns go and come back with it (not every system does this itself).
      if (wp == SIZE_MINIMIZED) {
        ShowOwnedPopups(handle_, FALSE);
        minimized_ = true;
      } else if (minimized_) {
        // WM_SIZE also comes with ordinary resizing; the flag limits showing the owned windows to
        // the return from a minimise.
        minimized_ = false;
        ShowOwnedPopups(handle_, TRUE);
      }
      return DefWindowProcW(handle_, msg, wp, lp);
    case WM_SHOWWINDOW:
      // Hidden or shown again with its owner (minimised, closing): the windows this form owns
      // follow, as they do the form's own minimise.
      if (lp == SW_PARENTCLOSING) ShowOwnedPopups(handle_, FALSE);
      if (lp == SW_PARENTOPENING) ShowOwnedPopups(handle_, TRUE);
      return DefWindowProcW(handle_, msg, wp, lp);
    case WM_CLOSE:
      // Any form closing hides, with the windows it owns (hiding an owner leaves them on
      // screen); the main form's closing also ends the message loop.
      ShowOwnedPopups(handle_, FALSE);
      ShowWindow(handle_, SW_HIDE);
      // A form without an owner counts as the main one. Returning 0 keeps DefWindowProcW from
      // destroying the window, so a closed form is merely hidden and Show can bring it back.
      if (!GetWindow(handle_, GW_OWNER)) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(handle_, msg, wp, lp);
  }
}

LRESULT TForm::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  bool handled = false;
  // If HandleMessage throws, handled stays false and the message still gets its default treatment.
  guarded([&] { handled = HandleMessage(msg, wp, lp, result); });
  if (handled) return result;
  return DefaultHandler(msg, wp, lp);
}

LRESULT CALLBACK TForm::StaticWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* form = static_cast<TForm*>(cs->lpCreateParams);
    // handle_ is needed before CreateWindowExW returns, because the default handling of creation
    // messages already uses it.
    form->handle_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Windows can send WM_GETMINMAXINFO before WM_NCCREATE, and the destructor clears the pointer
  // before the last messages; in both cases there is no form to call.
  if (!form) return DefWindowProcW(hwnd, msg, wp, lp);
  return form->WndProc(msg, wp, lp);
}
