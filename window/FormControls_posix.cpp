// Without the system's text output only the fills show.
#include "window/FormControls.h"

void TLabelView::Paint(TCanvas& canvas) {
  if (!Label().Transparent()) canvas.FillRect({0, 0, Width(), Height()}, Label().Color());
}

void TPanel::Paint(TCanvas& canvas) { canvas.FillRect({0, 0, Width(), Height()}, Color()); }
