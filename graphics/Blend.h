#pragma once
// Alpha arithmetic on 8-bit channels, shared by every surface that composes pixels.
#include <cstdint>

// src drawn over dst with straight alpha a, rounded to the nearest value.
constexpr uint8_t BlendChannel(uint8_t src, uint8_t dst, uint8_t a) {
  return uint8_t((src * a + dst * (255 - a) + 127) / 255);
}

// c * a / 255 rounded to the nearest integer, halves away from zero (as the platform's MulDiv
// rounds), for 0 <= c, a <= 255: a colour channel premultiplied by its alpha.
constexpr int mulDiv255(int c, int a) { return (2 * c * a + 255) / 510; }

// One pixel's colour (blue, green, red) premultiplied by its alpha a, into out as blue, green,
// red, alpha.
constexpr void PremultiplyPixel(const uint8_t* bgr, uint8_t a, uint8_t* out) {
  for (int c = 0; c < 3; ++c) out[c] = uint8_t(mulDiv255(bgr[c], a));
  out[3] = a;
}
