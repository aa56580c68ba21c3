#pragma once
// The foreground window's shape: the areas it covers (the page's panel, its controls) less the
// pixels of button pictures that are fully transparent, which fall through to the background
// window. Built in memory and handed to the system as rectangles in one call, so a picture that
// fails half-way leaves nothing behind, and a shape of thousands of holes costs one region.
#include <cstdint>
#include <vector>

#include "graphics/Graphic.h"

struct ShapeRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ShapeRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

class WindowShape {
 public:
  WindowShape(int width, int height);
  // Covers the rectangle (clipped to the window).
  void cover(const ShapeRect& r);
  // Uncovers the fully transparent pixels of a picture drawn with its corner at (left, top).
  void uncoverTransparent(const TGraphic& picture, int left, int top);
  bool covered(int x, int y) const;
  // The covered pixels as rectangles: the runs of each row, a run carried down over the rows
  // below that have exactly the same runs. Top to bottom, left to right.
  std::vector<ShapeRect> rectangles() const;

 private:
  int width_, height_;
  std::vector<uint8_t> mask_;  // one byte per pixel, row by row
};

// One part of the window in front, in paint order: its rectangle, and the picture drawn at its
// corner whose fully transparent pixels fall through (none: the part covers all its rectangle).
struct ShapePart {
  ShapeRect bounds;
  const TGraphic* holes = nullptr;
};

// The window's shape when the parts are laid in order (a later part's holes go through an earlier
// part), as rectangles.
std::vector<ShapeRect> shapeOf(int width, int height, const std::vector<ShapePart>& parts);
