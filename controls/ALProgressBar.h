#pragma once
// A progress bar drawn from PNG pictures: a background, a bar picture revealed in proportion to
// the progress, a peak picture riding on the moving edge of the fill, and a decoration on top.
//
// Every setter repaints at once (the frame is composed off screen and copied to the parent in one
// operation), so the update engine's values show without waiting for the message loop.
#include <cstdint>
#include <memory>

#include "controls/GraphicControl.h"
#include "graphics/Bitmap.h"
#include "graphics/PngImage.h"

enum TProgressDirection { pdLeftToRight, pdRightToLeft, pdBottomToTop, pdTopToBottom };

class TALProgressBar : public TGraphicControl {
 public:
  TALProgressBar();
  ~TALProgressBar() override;

  TProgressDirection Direction() const { return direction_; }
  void SetProgressDirection(TProgressDirection d);

  // The picture properties return the control's own picture objects. The setters copy their
  // argument; Background and Bar lose their transparency, and Background sizes the control.
  TPngImage& Background() { return *background_; }
  void SetBackground(const TPngImage& picture);
  TPngImage& Bar() { return *bar_; }
  void SetBar(const TPngImage& picture);
  TPngImage& Decoration() { return *decoration_; }
  void SetDecoration(const TPngImage& picture);
  TPngImage& Peak() { return *peak_; }
  void SetPeak(const TPngImage& picture);

  int32_t DecorationOffsetX() const { return decorX_; }
  void SetDecorX(int32_t v);
  int32_t DecorationOffsetY() const { return decorY_; }
  void SetDecorY(int32_t v);
  int32_t PeakOffsetX() const { return peakX_; }
  void SetPeakX(int32_t v);
  int32_t PeakOffsetY() const { return peakY_; }
  void SetPeakY(int32_t v);

  // Stored as given: Position may lie outside Min..Max, and Max need not exceed Min.
  int64_t Min() const { return min_; }
  void SetMin(int64_t v);
  int64_t Max() const { return max_; }
  void SetMax(int64_t v);
  int64_t Position() const { return position_; }
  void SetPosition(int64_t v);

  // The off-screen frame of the last paint (24 bits per pixel, the control's size).
  const TBitmap& Frame() const { return *buffer_; }

  // The filled length for a side of `side` pixels: (position - min) * side / (max - min),
  // truncated, at most side; 0 when position <= min or max <= min. Exact for every 64-bit input.
  static int32_t FillLength(int64_t position, int64_t min, int64_t max, int32_t side);

 protected:
  void Paint(TCanvas& canvas) override;

 private:
  // The parts of a paint with a filled length len along the bar's direction.
  TRect FillArea(int32_t len) const;
  void RevealBar(const TRect& fill);
  TRect PeakArea(int32_t len) const;
  TRect DecorationArea() const;

  std::unique_ptr<TPngImage> bar_;
  std::unique_ptr<TPngImage> background_;
  std::unique_ptr<TPngImage> peak_;
  std::unique_ptr<TPngImage> decoration_;
  std::unique_ptr<TBitmap> buffer_;
  int32_t peakX_ = 0, peakY_ = 0;
  int32_t decorX_ = 0, decorY_ = 0;
  int64_t position_ = 0;
  int64_t min_ = 0;
  int64_t max_ = 100;
  TProgressDirection direction_ = pdLeftToRight;
};

namespace alprogressbar {
// Puts the control on the component palette page "Custom" (for a designer; not used at run time).
void Register();
}  // namespace alprogressbar
