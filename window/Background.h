#pragma once
// The background window's picture: a premultiplied 32-bit bitmap for a per-pixel-alpha layered
// window.
#include <cstdint>

#include "graphics/Bitmap.h"
#include "graphics/Blend.h"
#include "graphics/PngImage.h"

// The image pack's resource, and the id of the skin's picture in it (both windows paint it).
constexpr uint16_t kImagePackResource = 1;
constexpr int32_t kBackgroundPictureId = -1;

// Fills out (32 bits per pixel, the picture's size) with the picture's pixels, each colour channel
// multiplied by the pixel's alpha. Raises Exception when the picture is not 8-bit truecolour with
// an alpha channel, the only kind the layered window is composed from.
void composePremultiplied(const TPngImage& picture, TBitmap& out);
