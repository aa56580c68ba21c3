// The skinned controls on a real window: what the window shows must be the frame composed off
// screen, pixel for pixel.
//
// With ORV_SCREENSHOT_DIR set (tests/paint-screenshot.sh), the test also leaves the window up for
// an outside screenshot: it writes expected.png (the off-screen frame) and ready (the window's
// screen rectangle "left top width height"), then waits until the file shot appears.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "controls/paint_win32.h"
#include "framework/osfile.h"
#include "framework/ui_dispatch.h"

namespace {

// A row of 520 pixels takes 1560 bytes at 24 bits, a multiple of 4, so the DIB that readBack fills
// has no row padding.
constexpr int kW = 520, kH = 110;

// Wine without an X display can create no visible window; a real Windows always can.
bool underWineWithoutDisplay() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports wine_get_version and the one in Windows does not.
  const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  wchar_t display[64] = {};
  // The call returns 0 for an unset variable and for an empty one; a value too long for the buffer
  // returns the size it needs, so it counts as set.
  return wine && GetEnvironmentVariableW(L"DISPLAY", display, 64) == 0 && display[0] == 0;
}

// What the test window's procedure serves (its GWLP_USERDATA).
struct WindowState {
  TWindowSurface* surface = nullptr;
  TMouseRouter* router = nullptr;
};

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until a test stores its state, so the messages sent while the window is being created
  // fall through to DefWindowProcW.
  auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_PAINT && state) {
    // An area that stays invalid brings WM_PAINT back again and again, and pumpMessages would
    // never find the queue empty; so a failed paint is marked as done.
    if (!state->surface->HandlePaint()) ValidateRect(hwnd, nullptr);
    return 0;
  }
  // The first test sets no router, so there mouse messages get the default handling.
  if (state && state->router && RouteMouseMessage(*state->router, hwnd, msg, wp, lp)) return 0;
  if (msg == WM_ERASEBKGND) return 1;  // the paint covers everything
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND makeWindow() {
  // The static registers the class once per process. Each test makes its own window, and
  // registering the same name a second time would fail.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = L"OrvandelPaintTest";
    return RegisterClassExW(&wc);
  }();
  if (!atom) return nullptr;
  // A popup without border or caption has a client area of exactly kW x kH, and staying topmost
  // keeps ordinary windows from covering the pixels that readBack fetches.
  return CreateWindowExW(WS_EX_TOPMOST, L"OrvandelPaintTest", L"Orvandel paint test", WS_POPUP, 0,
                         0, kW, kH, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void pumpMessages() {
  MSG m;
  // Runs until the queue is empty. WM_PAINT is produced as long as part of the window is invalid,
  // so outstanding repaints are finished on return.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The window's client area as the system holds it now.
TBitmap readBack(HWND hwnd) {
  TBitmap out(TPixelFormat::pf24bit, kW, kH);
  HDC wdc = GetDC(hwnd);
  HDC mem = CreateCompatibleDC(wdc);
  // The header is top-down, so row y of the section is row y of the bitmap and the copy below
  // needs no flipping.
  const BITMAPINFO bi = DibHeader(kW, kH, 24);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(wdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, section);
  BitBlt(mem, 0, 0, kW, kH, wdc, 0, 0, SRCCOPY);
  // GDI may batch its drawing; the flush makes sure the blit has reached the section's memory
  // before the CPU reads it.
  GdiFlush();
  for (int y = 0; y < kH; ++y) {
    // The source offset is taken from the stride of out, which therefore has to equal the
    // section's 1560 bytes per row.
    std::memcpy(out.Scanline(y), static_cast<uint8_t*>(bits) + out.Stride() * size_t(y),
                size_t(kW) * 3);
  }
  // The section must be out of the device context before it is deleted, as GDI does not delete a
  // selected bitmap.
  SelectObject(mem, old);
  DeleteObject(section);
  DeleteDC(mem);
  ReleaseDC(hwnd, wdc);
  return out;
}

// Counts all differing pixels but prints the first five, so a wholly wrong frame does not flood
// the log. Both bitmaps must be at least kW x kH.
int differences(const TBitmap& a, const TBitmap& b) {
  int n = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (a.Pixel(x, y) != b.Pixel(x, y) && ++n <= 5) {
        ADD_FAILURE() << "(" << x << ", " << y << ") window " << int(a.Pixel(x, y).r) << ","
                      << int(a.Pixel(x, y).g) << "," << int(a.Pixel(x, y).b) << " frame "
                      << int(b.Pixel(x, y).r) << "," << int(b.Pixel(x, y).g) << ","
                      << int(b.Pixel(x, y).b);
      }
    }
  }
  return n;
}

// Colours depend on the position, so a shifted or flipped copy shows up as differences; seed keeps
// the pictures apart. With w = 90 the alpha is 0 for x below 30, 128 for 30 to 59 and 255 from 60
// on.
TPngImage pattern(TPngColorType type, int w, int h, int seed) {
  TPngImage img(type, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.Scanline(y) + 3 * x;
      p[0] = uint8_t(x * 3 + seed), p[1] = uint8_t(y * 7 + seed * 2), p[2] = uint8_t(x ^ y);
      // Alpha: transparent, half and opaque bands, for pictures that have it.
      if (uint8_t* a = img.AlphaScanline(y)) a[x] = x < w / 3 ? 0 : x < 2 * w / 3 ? 128 : 255;
    }
  }
  return img;
}

TPngImage solidPng(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  TPngImage img(TPngColorType::RgbAlpha, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Scanlines hold blue first, so r goes into the third byte.
      img.Scanline(y)[3 * x] = b, img.Scanline(y)[3 * x + 1] = g, img.Scanline(y)[3 * x + 2] = r;
      img.AlphaScanline(y)[x] = a;
    }
  }
  return img;
}

// Copies rows unconverted, three bytes per pixel, so b has to be a 24-bit bitmap.
TPngImage toPng(const TBitmap& b) {
  TPngImage img(TPngColorType::Rgb, b.Width(), b.Height());
  for (int y = 0; y < b.Height(); ++y)
    std::memcpy(img.Scanline(y), b.Scanline(y), size_t(b.Width()) * 3);
  return img;
}

// A test window of kW x kH; each test takes it down itself once its controls are done with it.
class WindowPaint : public testing::Test {
 protected:
  void SetUp() override {
    ui::initMainThread();
    hwnd = makeWindow();
    // Skips only when the window could not be made and Wine has no display; a failure anywhere
    // else reaches the assertion and fails the test.
    if (!hwnd && underWineWithoutDisplay()) {
      GTEST_SKIP()
          << "Wine has no X display here: run with DISPLAY set (tests/paint-screenshot.sh)";
    }
    ASSERT_NE(hwnd, nullptr) << "CreateWindowExW failed, error " << GetLastError();
  }
  HWND hwnd = nullptr;
};

// Stacks a picture, a progress bar with translucent parts and a button, then compares the window
// with a fresh off-screen frame after the first paint, a position change and a disabled button.
TEST_F(WindowPaint, ControlsOnARealWindowShowTheOffscreenFrame) {
  TWindowSurface surface(hwnd);
  surface.Color = ColorFromRgb(20, 40, 60);
  TImage background;
  background.SetAutoSize(true);
  TPngImage bgPicture = pattern(TPngColorType::Rgb, kW, kH, 5);
  background.Picture().SetGraphic(&bgPicture);

  TALProgressBar bar;
  bar.SetBounds(10, 10, 495, 23);
  bar.SetBackground(pattern(TPngColorType::Rgb, 495, 23, 40));
  bar.SetBar(pattern(TPngColorType::Rgb, 495, 23, 90));
  bar.SetPeak(pattern(TPngColorType::RgbAlpha, 23, 23, 1));
  bar.SetDecoration(solidPng(495, 23, 255, 255, 255, 60));
  bar.SetPeakX(-1);

  TImgBtn button;
  button.SetAutoSize(true);
  button.SetBounds(30, 50, 90, 40);
  TPicture up;
  TPngImage upPicture = pattern(TPngColorType::RgbAlpha, 90, 40, 77);
  up.SetGraphic(&upPicture);
  button.SetUpPict(up);
  button.SetEnabled(true);

  WindowState state{&surface};
  // Has to come before ShowWindow, because the first WM_PAINT finds the surface through this
  // pointer.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  // Insertion order is paint order: the background goes in first so that the bar and the button
  // are drawn over it.
  surface.Insert(background);
  surface.Insert(bar);
  surface.Insert(button);
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  // Sends WM_PAINT straight to the window procedure, so the first paint does not wait for the
  // message loop.
  ASSERT_TRUE(UpdateWindow(hwnd));
  pumpMessages();

  TBitmap expected(TPixelFormat::pf24bit, kW, kH);
  // The frame comes from the same PaintArea that HandlePaint uses, so a difference points to the
  // way from the frame to the window.
  surface.PaintArea(expected.Canvas(), {0, 0, kW, kH});
  EXPECT_EQ(differences(readBack(hwnd), expected), 0) << "after the first paint";

  // A setter shows at once, without the message loop.
  bar.SetPosition(37);
  surface.PaintArea(expected.Canvas(), {0, 0, kW, kH});
  // The bar sits at (10, 10), so window pixel (110, 15) is pixel (100, 5) of its own frame.
  EXPECT_EQ(expected.Pixel(10 + 100, 10 + 5), bar.Frame().Pixel(100, 5));  // the bar, revealed
  EXPECT_EQ(differences(readBack(hwnd), expected), 0) << "after SetPosition";

  // A picture change goes through the window's own invalidation and paint.
  button.SetEnabled(false);  // no disabled picture: the button shows nothing
  pumpMessages();
  surface.PaintArea(expected.Canvas(), {0, 0, kW, kH});
  // Window pixel (110, 70) is (80, 20) in the button, within the opaque third of its picture. The
  // background can show there only if the button draws nothing.
  EXPECT_EQ(expected.Pixel(30 + 80, 50 + 20), bgPicture.Pixel(30 + 80, 50 + 20));
  EXPECT_EQ(differences(readBack(hwnd), expected), 0) << "after disabling the button";
  button.SetEnabled(true);
  pumpMessages();
  surface.PaintArea(expected.Canvas(), {0, 0, kW, kH});

  // expected.png is written before ready, so whoever waits for ready finds the frame already
  // there.
  if (const char* dir = std::getenv("ORV_SCREENSHOT_DIR"); dir && *dir) {
    const std::string d = std::string(dir) + "/";
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    ASSERT_TRUE(fsx::writeWholeFile(d + "expected.png", toPng(expected).SaveToBytes()));
    ASSERT_TRUE(fsx::writeWholeFile(d + "ready",
                                    std::to_string(wr.left) + " " + std::to_string(wr.top) + " " +
                                        std::to_string(kW) + " " + std::to_string(kH) + "\n"));
    // Gives up after 60 seconds, and keeps pumping meanwhile so the window still repaints if
    // something uncovers it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fsx::fileExists(d + "shot") && std::chrono::steady_clock::now() < until) {
      pumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fsx::fileExists(d + "shot")) << "no screenshot was taken";
  }

  // state is a local of this test; with the pointer cleared, the messages sent during
  // DestroyWindow no longer reach the surface.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
}

// Sends mouse messages to the window procedure and tells the button's picture from one pixel,
// while the two handlers record the order of events.
TEST_F(WindowPaint, MouseMessagesDriveTheButton) {
  TWindowSurface surface(hwnd);
  surface.Color = clBlack;
  TImgBtn button;
  button.SetAutoSize(true);
  button.SetBounds(30, 50, 90, 40);
  TPicture over, down, up;
  // Over is blue, down is red and up is green, each at 200 in a single channel, so one channel
  // value tells which picture is showing.
  const TPngImage overPng = solidPng(90, 40, 0, 0, 200, 255),
                  downPng = solidPng(90, 40, 200, 0, 0, 255),
                  upPng = solidPng(90, 40, 0, 200, 0, 255);
  over.SetGraphic(&overPng);
  down.SetGraphic(&downPng);
  up.SetGraphic(&upPng);
  button.SetOverPict(over);
  button.SetDownPict(down);
  button.SetUpPict(up);
  button.SetEnabled(true);
  surface.Insert(button);
  TMouseRouter router(surface);
  WindowState state{&surface, &router};
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  ASSERT_TRUE(UpdateWindow(hwnd));
  pumpMessages();

  // Window pixel (60, 70) is (30, 20) in the button. It is read from the window afresh on each
  // call.
  auto shown = [&] { return readBack(hwnd).Pixel(60, 70); };  // inside the button
  std::vector<std::string> seen;
  button.OnClick = [&](TControl*) {
    // Reads the window during the click itself: red 200 shows that the down picture is still on
    // screen while the handler runs.
    seen.push_back("click " + std::to_string(button.State()) + " red " + std::to_string(shown().r));
  };
  button.OnMouseUp = [&](TControl*, TMouseButton, TShiftState, int, int) {
    seen.push_back("up " + std::to_string(button.State()));
  };
  // The outside point is still in the 520 x 110 window, but beyond the button, which ends at x =
  // 120 and y = 90.
  const LPARAM inside = MAKELPARAM(60, 70), outside = MAKELPARAM(300, 100);

  EXPECT_EQ(shown().g, 200);
  SendMessageW(hwnd, WM_MOUSEMOVE, 0, inside);
  pumpMessages();
  EXPECT_EQ(shown().b, 200);  // over
  SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, inside);
  // The router accepted the press, so RouteMouseMessage captured the mouse.
  EXPECT_EQ(GetCapture(), hwnd);
  pumpMessages();
  SendMessageW(hwnd, WM_LBUTTONUP, 0, inside);
  // The release carries no button flags in wParam, so no button is held and the capture ends.
  EXPECT_EQ(GetCapture(), nullptr);
  pumpMessages();
  // The click comes before the mouse-up event, and the state has changed from 1 to 3 between them.
  EXPECT_EQ(seen, (std::vector<std::string>{"click 1 red 200", "up 3"}));
  EXPECT_EQ(shown().g, 200);  // up, although the pointer is still over the button

  // Pressed, dragged out and released outside: no click.
  seen.clear();
  SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, inside);
  SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, outside);
  pumpMessages();
  EXPECT_EQ(shown().r, 200);  // still down while held
  SendMessageW(hwnd, WM_LBUTTONUP, 0, outside);
  pumpMessages();
  // The button still gets the mouse-up for its own press, though the pointer is elsewhere.
  EXPECT_EQ(seen, (std::vector<std::string>{"up 3"}));
  EXPECT_EQ(shown().g, 200);

  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
}

}  // namespace
