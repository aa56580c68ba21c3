/*
 * Copies a label's bounds and visibility to its view where they differ, repainting explicitly when
 * visibility is unchanged.
 */
#include "window/FormControls.h"

void TLabelView::Follow() {
  const TFormLabel& l = label_;
  if (Left() != l.Left() || Top() != l.Top() || Width() != l.Width() || Height() != l.Height()) {
    SetBounds(l.Left(), l.Top(), l.Width(), l.Height());
  }
  if (Visible() != l.Visible()) {
    SetVisible(l.Visible());
  } else {
    Invalidate();
  }
}
