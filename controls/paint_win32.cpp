// Pixels to the screen: device-independent bitmap copies and alpha blending with GDI.
#include "controls/paint_win32.h"

#include <cstring>
#include <vector>

#include "framework/gdi_win32.h"
#include "graphics/Blend.h"

namespace {

// A failed query gives an empty rectangle, which PaintTo treats as nothing to paint.
TRect clientRect(HWND w) {
  RECT rc{};
  if (!GetClientRect(w, &rc)) return {};
  return {rc.left, rc.top, rc.right, rc.bottom};
}

}  // namespace

BITMAPINFO DibHeader(int w, int h, int bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height makes the rows run from top to bottom, as the scanlines here do.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = WORD(bits);
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

// The caller owns the returned bitmap and must delete it. The pixel memory belongs to the section,
// so bits is valid only as long as the bitmap exists.
HBITMAP CreateDib32(HDC dc, int width, int height, uint8_t*& bits) {
  const BITMAPINFO bi = DibHeader(width, height, 32);
  void* pixels = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (dib && !pixels) {
    DeleteObject(dib);
    dib = nullptr;
  }
  bits = static_cast<uint8_t*>(pixels);
  return dib;
}

// The rectangle must lie inside src, because rows are read straight from its scanlines. An empty
// one counts as success.
bool CopyBitmapToDC(HDC dc, int x, int y, const TBitmap& src, const TRect& s) {
  const int w = s.Width(), h = s.Height();
  if (w <= 0 || h <= 0) return true;
  // The block as its own 24-bit DIB: rows padded to 4 bytes, top-down.
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  // With w = 5 the 15 colour bytes are padded to a stride of 16; the vector starts zeroed, so the
  // padding is 0.
  std::vector<uint8_t> bits(stride * size_t(h));
  const int sbpp = src.BytesPerPixel();
  for (int row = 0; row < h; ++row) {
    const uint8_t* in = src.Scanline(s.top + row) + size_t(s.left) * size_t(sbpp);
    uint8_t* out = bits.data() + stride * size_t(row);
    if (sbpp == 3) {
      std::memcpy(out, in, size_t(w) * 3);
      continue;
    }
    // One byte per pixel is repeated into all three channels as grey; with four, the last byte is
    // skipped.
    for (int i = 0; i < w; ++i, in += sbpp, out += 3) {
      if (sbpp == 1) {
        out[0] = out[1] = out[2] = in[0];
      } else {
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
      }
    }
  }
  BITMAPINFO bi = DibHeader(w, h, 24);
  // The result is the number of rows set, so 0 means failure.
  return SetDIBitsToDevice(dc, x, y, DWORD(w), DWORD(h), 0, 0, 0, UINT(h), bits.data(), &bi,
                           DIB_RGB_COLORS) != 0;
}

void THdcCanvas::PutBlock(int x, int y, const TBitmap& src, const TRect& srcRect) {
  (void)CopyBitmapToDC(dc_, x, y, src, srcRect);  // nothing to do about a refused paint
}

// The source must have four bytes per pixel with alpha last. A colour of 200 at alpha 128 is
// stored as about 100, and AlphaBlend then adds the target weighted by the remaining alpha.
void THdcCanvas::BlendBlock(int x, int y, const TBitmap& bgra) {
  const int w = bgra.Width(), h = bgra.Height();
  uint8_t* out = nullptr;
  gdi::Bitmap section(CreateDib32(dc_, w, h, out));
  if (!section) return;
  // AlphaBlend wants premultiplied colours.
  for (int row = 0; row < h; ++row) {
    const uint8_t* in = bgra.Scanline(row);
    // out runs on from row to row without a reset, because 32-bit DIB rows have no padding.
    for (int i = 0; i < w; ++i, in += 4, out += 4) PremultiplyPixel(in, in[3], out);
  }
  gdi::MemoryDc memory(dc_);
  if (!memory) return;
  // Declared last and so destroyed first, before the device context and the bitmap it ties
  // together.
  gdi::Selection selected(memory.get(), section.get());
  // The constant alpha of 255 leaves the blending to the alpha of the pixels.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(dc_, x, y, w, h, memory.get(), 0, 0, w, h, blend);
}

void THdcCanvas::FillBlock(const TRect& r, TColor color) {
  gdi::Brush brush(CreateSolidBrush(COLORREF(color)));  // the same 0x00BBGGRR layout
  if (!brush) return;
  const RECT rc{r.left, r.top, r.right, r.bottom};
  ::FillRect(dc_, &rc, brush.get());
}

// Draws directly on the window, with no off-screen frame. The canvas lives only for this call, so
// draw must not keep a reference to it.
void TWindowSurface::WithCanvas(const std::function<void(TCanvas&)>& draw) {
  gdi::WindowDc dc(window_);
  if (!dc) return;
  THdcCanvas canvas(dc.get(), clientRect(window_));
  draw(canvas);
}

// Asks for no background erase, since the next paint covers the area anyway.
void TWindowSurface::InvalidateRect(const TRect& r) {
  const RECT rc{r.left, r.top, r.right, r.bottom};
  ::InvalidateRect(window_, &rc, FALSE);
}

bool TWindowSurface::PaintTo(HDC dc, const TRect& area) {
  const TRect a = IntersectRect(area, clientRect(window_));
  if (IsRectEmpty(a)) return true;
  TBitmap frame(TPixelFormat::pf24bit, a.Width(), a.Height());
  TCanvas& c = frame.Canvas();
  // For an area starting at (100, 20) the origin is (-100, -20), so controls draw in client
  // coordinates and that corner lands on frame pixel (0, 0).
  c.SetOrigin({-a.left, -a.top});
  PaintArea(c, a);
  return CopyBitmapToDC(dc, a.left, a.top, frame, {0, 0, a.Width(), a.Height()});
}

bool TWindowSurface::HandlePaint() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(window_, &ps);
  if (!dc) return false;
  // The result is kept until after EndPaint, which must follow a successful BeginPaint even when
  // the copy failed.
  const bool ok =
      PaintTo(dc, {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom});
  EndPaint(window_, &ps);
  return ok;
}

TShiftState shiftOf(WPARAM wp) {
  TShiftState s = 0;
  if (wp & MK_SHIFT) s |= ssShift;
  if (wp & MK_CONTROL) s |= ssCtrl;
  if (wp & MK_LBUTTON) s |= ssLeft;
  if (wp & MK_RBUTTON) s |= ssRight;
  if (wp & MK_MBUTTON) s |= ssMiddle;
  // Mouse messages carry no flag for Alt, so its state is asked for; a negative value means the
  // key is down.
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

bool RouteMouseMessage(TMouseRouter& router, HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  // Client coordinates, signed: a captured mouse may be left of or above the window.
  const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
  TMouseButton button = TMouseButton::mbLeft;
  switch (msg) {
    case WM_MOUSEMOVE: {
      // Tracking ends once a leave has been reported, so each move asks for it again.
      TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, window, 0};
      TrackMouseEvent(&t);
      router.MouseMove(x, y);
      return true;
    }
    case WM_MOUSELEAVE:
      router.MouseLeaveWindow();
      return true;
    // The cases fall through to one shared call. A right press passes the middle label with its
    // button intact, because the message is checked again there.
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      button = TMouseButton::mbRight;
      [[fallthrough]];
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      if (msg == WM_MBUTTONDOWN || msg == WM_MBUTTONDBLCLK) button = TMouseButton::mbMiddle;
      [[fallthrough]];
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (router.MouseDown(button, shiftOf(wp), x, y)) SetCapture(window);
      return true;
    case WM_RBUTTONUP:
      button = TMouseButton::mbRight;
      [[fallthrough]];
    case WM_MBUTTONUP:
      if (msg == WM_MBUTTONUP) button = TMouseButton::mbMiddle;
      [[fallthrough]];
    case WM_LBUTTONUP:
      router.MouseUp(button, shiftOf(wp), x, y);
      // wp holds the buttons still down: releasing left while right is held leaves MK_RBUTTON set,
      // so the capture stays until the last release.
      if ((wp & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0 && GetCapture() == window) {
        ReleaseCapture();
      }
      return true;
    default:
      return false;
  }
}
