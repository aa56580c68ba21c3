#pragma once
// Pictures for the control targets, built from fuzz input in every stored layout a decoded PNG can
// have (grey, truecolour, palette, with or without alpha, low bit depths, transparency keys and
// palette tables), so the drawing code meets them without the cost of encoding each one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "graphics/PngImage.h"

namespace fuzzpictures {

inline TPngImage picture(FuzzedDataProvider& in, int width, int height) {
  static constexpr TPngColorType types[] = {TPngColorType::Grey, TPngColorType::Rgb,
                                            TPngColorType::Palette, TPngColorType::GreyAlpha,
                                            TPngColorType::RgbAlpha};
  const TPngColorType type = types[in.ConsumeIntegralInRange<int>(0, 4)];
  const bool lowDepthAllowed = type == TPngColorType::Grey || type == TPngColorType::Palette;
  static constexpr int depths[] = {1, 2, 4, 8};
  const int depth = lowDepthAllowed ? depths[in.ConsumeIntegralInRange<int>(0, 3)] : 8;
  TPngImage img(type, width, height, depth);
  // Samples stay within what a datastream of that depth can hold.
  const uint8_t mask = uint8_t((1u << depth) - 1);
  const std::vector<uint8_t> bytes =
      in.ConsumeBytes<uint8_t>(size_t(width) * size_t(height) *
                               size_t(img.BytesPerPixel() + (img.HasAlphaChannel() ? 1 : 0)));
  size_t k = 0;
  auto next = [&] { return k < bytes.size() ? bytes[k++] : uint8_t(0); };
  for (int y = 0; y < height; ++y) {
    uint8_t* row = img.Scanline(y);
    for (int x = 0; x < width * img.BytesPerPixel(); ++x) row[x] = next() & mask;
    if (uint8_t* alpha = img.AlphaScanline(y))
      for (int x = 0; x < width; ++x) alpha[x] = next();
  }
  if (type == TPngColorType::Palette) {
    std::vector<TPngColor> palette(in.ConsumeIntegralInRange<size_t>(1, size_t(1) << depth));
    for (TPngColor& c : palette)
      c = {in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
           in.ConsumeIntegral<uint8_t>()};
    img.SetPaletteAlpha(
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, palette.size())));
    img.SetPalette(std::move(palette));
  } else if (!img.HasAlphaChannel() && in.ConsumeBool()) {
    img.SetTransparentColor({uint8_t(in.ConsumeIntegral<uint8_t>() & mask),
                             uint8_t(in.ConsumeIntegral<uint8_t>() & mask),
                             uint8_t(in.ConsumeIntegral<uint8_t>() & mask)});
  }
  return img;
}

// An empty picture, or one of up to maxSide pixels a side.
inline TPngImage anyPicture(FuzzedDataProvider& in, int maxSide) {
  if (in.ConsumeBool()) return TPngImage();
  const int w = in.ConsumeIntegralInRange<int>(1, maxSide);
  const int h = in.ConsumeIntegralInRange<int>(1, maxSide);
  return picture(in, w, h);
}

}  // namespace fuzzpictures
