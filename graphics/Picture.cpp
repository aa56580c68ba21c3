#include "graphics/Picture.h"

void TPicture::SetGraphic(const TGraphic* graphic) {
  // Clone first: the argument may be this picture's own graphic.
  std::unique_ptr<TGraphic> copy = graphic ? graphic->Clone() : nullptr;
  graphic_ = std::move(copy);
  if (OnChange) OnChange();
}
