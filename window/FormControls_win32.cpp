// The labels' and the panel's text, drawn by the system on the form's paint buffer.
#include <windows.h>

#include <map>
#include <tuple>

#include "framework/gdi_win32.h"
#include "framework/win32_util.h"
#include "window/DibCanvas_win32.h"
#include "window/FormControls.h"

namespace {

// Fonts live for the process: a form has a handful, shared by both instances.
HFONT fontFor(const LayoutFont& f, const std::string& face) {
  using Key = std::tuple<std::string, int, bool, bool, bool>;
  static std::map<Key, HFONT> cache;  // UI thread only
  const Key key{face, f.height, f.bold, f.clearType, f.ansiCharset};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  auto make = [&](BYTE charset) {
    return CreateFontW(-f.height, 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       f.clearType ? CLEARTYPE_QUALITY : DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, win32::wide(face).c_str());
  };
  HFONT font = make(f.ansiCharset ? ANSI_CHARSET : DEFAULT_CHARSET);
  if (font && f.ansiCharset && !face.empty()) {
    // A face that does not declare the ANSI character set would be swapped for another one; the
    // labels are meant to show the named face, so it is then taken with its own character set.
    wchar_t chosen[LF_FACESIZE] = {};
    {
      gdi::MemoryDc dc;
      gdi::Selection selected(dc.get(), font);
      GetTextFaceW(dc.get(), LF_FACESIZE, chosen);
    }
    if (lstrcmpiW(chosen, win32::wide(face).c_str()) != 0) {
      if (HFONT other = make(DEFAULT_CHARSET)) {
        DeleteObject(font);
        font = other;
      }
    }
  }
  cache[key] = font;
  return font;
}

// Draws text into rect (control coordinates) of a canvas on the form's paint buffer.
void drawText(TCanvas& canvas, const TRect& rect, const std::string& text, HFONT font, TColor color,
              UINT flags) {
  auto* dib = dynamic_cast<TDibCanvas*>(&canvas);
  if (!dib || text.empty()) return;
  HDC dc = dib->DC();
  const int saved = SaveDC(dc);
  const TRect& clip = canvas.ClipRect();
  IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
  const TPoint o = canvas.Origin();
  RECT r{rect.left + o.x, rect.top + o.y, rect.right + o.x, rect.bottom + o.y};
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  const std::wstring w = win32::wide(text);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, flags);
  RestoreDC(dc, saved);
}

}  // namespace

void TLabelView::Paint(TCanvas& canvas) {
  const TFormLabel& l = Label();
  const TRect r{0, 0, Width(), Height()};
  if (!l.Transparent()) canvas.FillRect(r, l.Color());
  UINT flags = DT_EXPANDTABS | DT_NOPREFIX | DT_TOP;
  switch (l.Alignment()) {
    case TextAlignment::Left:
      flags |= DT_LEFT;
      break;
    case TextAlignment::Right:
      flags |= DT_RIGHT;
      break;
    case TextAlignment::Center:
      flags |= DT_CENTER;
      break;
  }
  drawText(canvas, r, l.Caption(), fontFor(l.Font(), l.FontName()), l.Font().color, flags);
}

void TPanel::Paint(TCanvas& canvas) {
  const TRect r{0, 0, Width(), Height()};
  canvas.FillRect(r, Color());
  drawText(canvas, r, Caption(), fontFor(Font(), Font().face ? Font().face : ""), Font().color,
           DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}
