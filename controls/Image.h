#pragma once
// The image control: shows one picture at its own size in its top-left corner.
#include "controls/GraphicControl.h"
#include "graphics/Picture.h"

class TImage : public TGraphicControl {
 public:
  TImage();

  // The picture shown now; assigning into it (Assign, SetGraphic) shows the new picture.
  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }

  bool AutoSize() const { return autoSize_; }
  // On: the control takes the size of every non-empty picture it is made to show.
  void SetAutoSize(bool on);

 protected:
  void Paint(TCanvas& canvas) override;

 private:
  void PictureChanged();

  TPicture picture_;
  bool autoSize_ = false;
};
