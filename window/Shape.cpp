/*
 * Works on a mask with one byte per pixel: cover sets bytes, uncoverTransparent clears them again,
 * and rectangles turns what remains into a list. The order of these calls decides the result,
 * since a hole reopens whatever was covered before it, and a later cover closes it.
 */
#include "window/Shape.h"

#include <algorithm>

namespace {

// The covered runs of one row as [left, right) pairs.
std::vector<std::pair<int, int>> runsOf(const uint8_t* row, int width) {
  // right is exclusive: the row 0 1 1 0 1 gives [1, 3) and [4, 5). An empty row gives no runs.
  std::vector<std::pair<int, int>> runs;
  int x = 0;
  while (x < width) {
    while (x < width && row[x] == 0) ++x;
    const int start = x;
    while (x < width && row[x] != 0) ++x;
    if (x > start) runs.emplace_back(start, x);
  }
  return runs;
}

}  // namespace

// Negative sizes become 0 before the mask is sized from them; this relies on width_ and height_
// being declared ahead of mask_.
WindowShape::WindowShape(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      mask_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0) {}

void WindowShape::cover(const ShapeRect& r) {
  const int left = std::max(r.left, 0), right = std::min(r.right, width_);
  const int top = std::max(r.top, 0), bottom = std::min(r.bottom, height_);
  // A rectangle wholly beside the window has left >= right after clipping, which would be an
  // invalid range for std::fill.
  if (left >= right) return;
  for (int y = top; y < bottom; ++y) {
    auto row = mask_.begin() + static_cast<std::ptrdiff_t>(y) * width_;
    std::fill(row + left, row + right, uint8_t{1});
  }
}

void WindowShape::uncoverTransparent(const TGraphic& picture, int left, int top) {
  for (int y = 0; y < picture.Height(); ++y) {
    const int sy = top + y;
    if (sy < 0 || sy >= height_) continue;
    for (int x = 0; x < picture.Width(); ++x) {
      const int sx = left + x;
      if (sx < 0 || sx >= width_ || picture.Pixel(x, y).a != 0) continue;
      mask_[static_cast<size_t>(sy) * static_cast<size_t>(width_) + static_cast<size_t>(sx)] = 0;
    }
  }
}

bool WindowShape::covered(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  return mask_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] != 0;
}

std::vector<ShapeRect> WindowShape::rectangles() const {
  std::vector<ShapeRect> out;
  int y = 0;
  while (y < height_) {
    const auto runs = runsOf(&mask_[static_cast<size_t>(y) * static_cast<size_t>(width_)], width_);
    int below = y + 1;
    // Equal neighbouring rows are merged, empty ones too; those add no rectangle.
    while (below < height_ &&
           runsOf(&mask_[static_cast<size_t>(below) * static_cast<size_t>(width_)], width_) == runs)
      ++below;
    for (const auto& [left, right] : runs) out.push_back({left, y, right, below});
    y = below;
  }
  return out;
}

std::vector<ShapeRect> shapeOf(int width, int height, const std::vector<ShapePart>& parts) {
  WindowShape shape(width, height);
  for (const ShapePart& part : parts) {
    shape.cover(part.bounds);
    if (part.holes) shape.uncoverTransparent(*part.holes, part.bounds.left, part.bounds.top);
  }
  return shape.rectangles();
}
