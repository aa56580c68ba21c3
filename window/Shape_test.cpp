/*
 * Draws small shapes as text, so that expected and actual can be compared by eye. pictureOf turns
 * text into a picture with holes, WindowShape or shapeOf does the work, and drawn paints the
 * resulting rectangles back into text.
 */
#include "window/Shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/PngImage.h"

namespace {

// A picture whose pixels are transparent where the text has '.', opaque elsewhere.
TPngImage pictureOf(const std::vector<std::string>& rows) {
  // The width comes from the first row, so the other rows must be at least as long.
  TPngImage png(TPngColorType::RgbAlpha, static_cast<int>(rows[0].size()),
                static_cast<int>(rows.size()));
  for (int y = 0; y < png.Height(); ++y)
    for (int x = 0; x < png.Width(); ++x) png.AlphaScanline(y)[x] = rows[y][x] == '.' ? 0 : 255;
  return png;
}

// Every pixel the rectangles cover, each at most once.
std::vector<std::string> drawn(const std::vector<ShapeRect>& rects, int w, int h) {
  // A pixel hit twice shows as '2' and fails the comparison. Nothing is clipped here, so a
  // rectangle must lie within w by h.
  std::vector<std::string> rows(h, std::string(w, '.'));
  for (const ShapeRect& r : rects)
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) rows[y][x] = rows[y][x] == '.' ? '#' : '2';
  return rows;
}

TEST(WindowShape, RectanglesCoverExactlyTheCoveredPixelsOnce) {
  WindowShape shape(8, 5);
  shape.cover({0, 0, 3, 5});    // the panel
  shape.cover({2, 1, 7, 4});    // a button overlapping it
  shape.cover({-5, -5, 1, 1});  // clipped to the window
  // With its corner at (2, 1), the row "..###" clears (2, 1) and (3, 1), which gives "##..###." in
  // the second line; the panel's own pixel at (2, 1) goes as well.
  shape.uncoverTransparent(pictureOf({"..###", "#.#.#", "#####"}), 2, 1);
  EXPECT_EQ(drawn(shape.rectangles(), 8, 5), (std::vector<std::string>{
                                                 "###.....",
                                                 "##..###.",
                                                 "###.#.#.",
                                                 "#######.",
                                                 "###.....",
                                             }));
}

TEST(WindowShape, RowsWithTheSameRunsBecomeOneRectangle) {
  WindowShape shape(100, 60);
  shape.cover({10, 5, 90, 55});
  shape.cover({0, 20, 5, 30});
  const auto rects = shape.rectangles();
  // Rows 20 to 29 have a second run, so the large area is split there into three, although its own
  // edges never change.
  EXPECT_EQ(rects, (std::vector<ShapeRect>{
                       {10, 5, 90, 20}, {0, 20, 5, 30}, {10, 20, 90, 30}, {10, 30, 90, 55}}));
}

TEST(WindowShape, PicturePartlyOutsideTheWindowAndAnEmptyShape) {
  WindowShape shape(4, 4);
  EXPECT_TRUE(shape.rectangles().empty());
  shape.cover({0, 0, 4, 4});
  shape.uncoverTransparent(pictureOf({"..", ".."}), 3, 3);  // only its first pixel is inside
  EXPECT_FALSE(shape.covered(3, 3));
  EXPECT_TRUE(shape.covered(2, 3));
  EXPECT_FALSE(shape.covered(4, 3));
}

TEST(WindowShape, PartsLaidInOrderLetALaterPicturesHolesThroughAnEarlierPart) {
  // The corner holes fall on (2, 1), (5, 1), (2, 3) and (5, 3); the first also opens the panel
  // beneath.
  const TPngImage roundButton = pictureOf({".##.", "####", ".##."});
  const std::vector<ShapePart> parts = {
      {{0, 0, 3, 3}},                // the panel
      {{2, 1, 6, 4}, &roundButton},  // a round button overlapping it
      {{6, 0, 9, 2}},                // a label beyond the window's right edge
  };
  EXPECT_EQ(drawn(shapeOf(8, 4, parts), 8, 4), (std::vector<std::string>{
                                                   "###...##",
                                                   "##.##.##",
                                                   "######..",
                                                   "...##...",
                                               }));
}

}  // namespace
