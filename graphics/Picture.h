#pragma once
// A holder of one graphic of any kind (PNG picture, bitmap, or none). Assigning copies.
#include <functional>
#include <memory>

#include "graphics/Graphic.h"
#include "graphics/PngImage.h"

class TPicture {
 public:
  TPicture() = default;
  TPicture(const TPicture& other) { Assign(other); }
  TPicture& operator=(const TPicture& other) {
    Assign(other);
    return *this;
  }

  TGraphic* Graphic() const { return graphic_.get(); }
  // Copies the graphic (nullptr empties the picture).
  void SetGraphic(const TGraphic* graphic);
  void Assign(const TPicture& other) {
    if (&other != this) SetGraphic(other.Graphic());
  }
  // The graphic when it is a PNG picture, else nullptr.
  TPngImage* Png() const { return dynamic_cast<TPngImage*>(graphic_.get()); }

  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  bool Empty() const { return !graphic_ || graphic_->Empty(); }

  // Called after the graphic was replaced.
  std::function<void()> OnChange;

 private:
  std::unique_ptr<TGraphic> graphic_;
};
