#include "controls/ALProgressBar.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "controls/Palette.h"

namespace {

// floor(d * s / m) for 0 < d < m, exactly, without a type wider than 64 bits: binary long
// division over the bits of s, keeping value = q * m + r with r < m at every step.
uint64_t mulDivBelow(uint64_t d, uint32_t s, uint64_t m) {
  uint64_t q = 0, r = 0;
  for (int bit = 31; bit >= 0; --bit) {
    q <<= 1;
    if (r >= m - r) {
      r -= m - r;
      q += 1;
    } else {
      r += r;
    }
    if ((s >> bit) & 1u) {
      if (r >= m - d) {
        r -= m - d;
        q += 1;
      } else {
        r += d;
      }
    }
  }
  return q;
}

// Rectangle edges are computed in 64 bits (offsets are arbitrary 32-bit values) and kept within a
// range where clipping still works.
int edge(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN / 4, INT_MAX / 4)); }

}  // namespace

TALProgressBar::TALProgressBar()
    : bar_(std::make_unique<TPngImage>()),
      background_(std::make_unique<TPngImage>()),
      peak_(std::make_unique<TPngImage>()),
      decoration_(std::make_unique<TPngImage>()),
      buffer_(std::make_unique<TBitmap>(TPixelFormat::pf24bit)) {
  SetBounds(Left(), Top(), 200, 20);
}

TALProgressBar::~TALProgressBar() = default;

int32_t TALProgressBar::FillLength(int64_t position, int64_t min, int64_t max, int32_t side) {
  if (!(position > min && max > min) || side <= 0) return 0;
  // Differences of ordered 64-bit values always fit in 64 unsigned bits.
  const uint64_t d = uint64_t(position) - uint64_t(min);
  const uint64_t m = uint64_t(max) - uint64_t(min);
  if (d >= m) return side;
  return int32_t(mulDivBelow(d, uint32_t(side), m));
}

void TALProgressBar::SetProgressDirection(TProgressDirection d) {
  direction_ = d;
  Repaint();
}

void TALProgressBar::SetBackground(const TPngImage& picture) {
  background_->Assign(picture);
  background_->RemoveTransparency();
  SetBounds(Left(), Top(), background_->Width(), background_->Height());
  Repaint();
}

void TALProgressBar::SetBar(const TPngImage& picture) {
  bar_->Assign(picture);
  bar_->RemoveTransparency();
  Repaint();
}

void TALProgressBar::SetDecoration(const TPngImage& picture) {
  decoration_->Assign(picture);
  Repaint();
}

void TALProgressBar::SetPeak(const TPngImage& picture) {
  peak_->Assign(picture);
  Repaint();
}

void TALProgressBar::SetDecorX(int32_t v) {
  decorX_ = v;
  Repaint();
}

void TALProgressBar::SetDecorY(int32_t v) {
  decorY_ = v;
  Repaint();
}

void TALProgressBar::SetPeakX(int32_t v) {
  peakX_ = v;
  Repaint();
}

void TALProgressBar::SetPeakY(int32_t v) {
  peakY_ = v;
  Repaint();
}

void TALProgressBar::SetMin(int64_t v) {
  min_ = v;
  Repaint();
}

void TALProgressBar::SetMax(int64_t v) {
  max_ = v;
  Repaint();
}

void TALProgressBar::SetPosition(int64_t v) {
  position_ = v;
  Repaint();
}

TRect TALProgressBar::FillArea(int32_t len) const {
  const int w = Width(), h = Height();
  switch (direction_) {
    case pdLeftToRight:
      return {0, 0, len, h};
    case pdRightToLeft:
      return {w - len, 0, w, h};
    case pdTopToBottom:
      return {0, 0, w, len};
    case pdBottomToTop:
      return {0, h - len, w, h};
  }
  return {};
}

// The bar is revealed, not stretched: its own pixels of the fill rectangle, colour only.
void TALProgressBar::RevealBar(const TRect& fill) {
  const TRect src = IntersectRect(fill, {0, 0, bar_->Width(), bar_->Height()});
  for (int y = src.top; y < src.bottom; ++y) {
    uint8_t* out = buffer_->Scanline(y) + size_t(src.left) * 3;
    if (bar_->ColorType() == TPngColorType::Rgb) {
      std::memcpy(out, bar_->Scanline(y) + size_t(src.left) * 3, size_t(src.Width()) * 3);
      continue;
    }
    for (int x = src.left; x < src.right; ++x, out += 3) {
      const TRgba p = bar_->Pixel(x, y);
      out[0] = p.b, out[1] = p.g, out[2] = p.r;
    }
  }
}

// The peak picture centred on the fill's moving edge, moved by the peak offsets.
TRect TALProgressBar::PeakArea(int32_t len) const {
  const int w = Width(), h = Height();
  const int64_t pw = peak_->Width(), ph = peak_->Height();
  if (direction_ == pdLeftToRight || direction_ == pdRightToLeft) {
    const int64_t e = direction_ == pdLeftToRight ? len : int64_t(w) - len;
    return {edge(e - pw / 2 + peakX_), edge((h - ph) / 2 + peakY_), edge(e + pw / 2 + peakX_),
            edge((ph + h) / 2 + peakY_)};
  }
  const int64_t e = direction_ == pdTopToBottom ? len : int64_t(h) - len;
  return {edge((w - pw) / 2 + peakX_), edge(e - ph / 2 + peakY_), edge((pw + w) / 2 + peakX_),
          edge(e + ph / 2 + peakY_)};
}

TRect TALProgressBar::DecorationArea() const {
  const int64_t x = decorX_, y = decorY_;
  return {edge(x), edge(y), edge(x + decoration_->Width()), edge(y + decoration_->Height())};
}

void TALProgressBar::Paint(TCanvas& canvas) {
  const int w = Width(), h = Height();
  // Not cleared: what the background does not cover keeps the previous frame.
  buffer_->SetSize(w, h);
  TCanvas& off = buffer_->Canvas();
  if (!background_->Empty()) off.Draw(0, 0, *background_);
  if (position_ > min_ && max_ > min_) {
    const bool horizontal = direction_ == pdLeftToRight || direction_ == pdRightToLeft;
    const int32_t len = FillLength(position_, min_, max_, horizontal ? w : h);
    RevealBar(FillArea(len));
    if (!peak_->Empty() && position_ < max_) off.StretchDraw(PeakArea(len), *peak_);
  }
  if (!decoration_->Empty()) off.StretchDraw(DecorationArea(), *decoration_);
  canvas.CopyRect({0, 0, w, h}, *buffer_, {0, 0, w, h});
}

namespace alprogressbar {
void Register() { RegisterComponents("Custom", {"TALProgressBar"}); }
}  // namespace alprogressbar
