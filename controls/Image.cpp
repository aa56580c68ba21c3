/*
 * Changes to the picture arrive through OnChange, which resizes the control if asked and then
 * requests a repaint.
 */
#include "controls/Image.h"

TImage::TImage() {
  SetBounds(0, 0, 105, 105);
  picture_.OnChange = [this] { PictureChanged(); };
}

void TImage::SetAutoSize(bool on) {
  autoSize_ = on;
  if (on) PictureChanged();
}

void TImage::PictureChanged() {
  // An empty picture leaves the size as it was.
  if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0) {
    SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
  }
  Invalidate();
}

void TImage::Paint(TCanvas& canvas) {
  if (const TGraphic* g = picture_.Graphic(); g && !g->Empty()) canvas.Draw(0, 0, *g);
}
