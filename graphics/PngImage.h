#pragma once
// A decoded PNG picture kept the way the drawing code reads it.
//
// Storage: every sample is one byte. Colour rows hold, per pixel, blue-green-red (3 bytes) for
// truecolour, the grey value for grey pictures, the palette index for palette pictures. Pictures
// with an alpha channel (truecolour + alpha, grey + alpha) keep it apart in alpha rows of one byte
// per pixel; their colour rows carry no alpha. 16-bit samples are reduced to 8 bits; 1-, 2- and
// 4-bit samples are unpacked to one byte each with their value unchanged (0..2^depth-1), so a
// grey transparency key still matches them.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/stream.h"
#include "graphics/Graphic.h"

enum class TPngColorType : uint8_t {
  Grey = 0,
  Rgb = 2,
  Palette = 3,
  GreyAlpha = 4,
  RgbAlpha = 6,
};

// none: opaque; bit: some pixels fully transparent (a tRNS key or an all-or-nothing palette
// table); partial: an alpha channel or a palette table with in-between values.
enum class TPngTransparencyMode { ptmNone, ptmBit, ptmPartial };

struct TPngColor {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TPngColor&) const = default;
};

class TPngImage : public TGraphic {
 public:
  TPngImage() = default;
  // A blank picture of the given layout, all samples zero (alpha rows too). bitDepth 1, 2 or 4 is
  // allowed for grey and palette pictures (it only matters for drawing and saving). Raises
  // Exception for a size or depth that cannot be.
  TPngImage(TPngColorType colorType, int width, int height, int bitDepth = 8);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  TRgba Pixel(int x, int y) const override;
  std::unique_ptr<TGraphic> Clone() const override;

  void Assign(const TPngImage& other) { *this = other; }
  // A picture of rows top .. top + count - 1 of this one (colour and alpha), with the same layout,
  // palette and transparency. Raises Exception when the rows are not all there.
  TPngImage CopyRows(int top, int count) const;
  void Clear();

  // Reads one PNG datastream (signature through IEND) from the stream's position and leaves the
  // position just after IEND. Raises Exception on invalid data; the picture is then unchanged.
  void LoadFromStream(TMemoryStream& stream);
  void LoadFromBytes(const void* data, size_t size);
  void LoadFromBytes(const std::string& bytes) { LoadFromBytes(bytes.data(), bytes.size()); }
  // Raises Exception when the file cannot be read or holds no valid PNG.
  void LoadFromFile(const std::string& path);
  // Encodes the picture as a PNG datastream (used to build fixtures and to store pictures).
  std::string SaveToBytes() const;

  TPngColorType ColorType() const { return colorType_; }
  // Bit depth of the datastream it was loaded from (the stored samples are always 8-bit).
  int BitDepth() const { return bitDepth_; }
  int BytesPerPixel() const;  // colour bytes per pixel in Scanline rows: 3 or 1
  bool HasAlphaChannel() const {
    return colorType_ == TPngColorType::RgbAlpha || colorType_ == TPngColorType::GreyAlpha;
  }
  TPngTransparencyMode TransparencyMode() const;
  // Drops the alpha channel (truecolour + alpha becomes truecolour, grey + alpha becomes grey) or
  // the transparency chunk; colours are kept.
  void RemoveTransparency();

  // Row y of colour samples, Width() * BytesPerPixel() bytes.
  uint8_t* Scanline(int y) { return pixels_.data() + RowOffset(y); }
  const uint8_t* Scanline(int y) const { return pixels_.data() + RowOffset(y); }
  // Row y of alpha samples, Width() bytes; nullptr when there is no alpha channel.
  uint8_t* AlphaScanline(int y) {
    return HasAlphaChannel() ? alpha_.data() + size_t(y) * width_ : nullptr;
  }
  const uint8_t* AlphaScanline(int y) const {
    return HasAlphaChannel() ? alpha_.data() + size_t(y) * width_ : nullptr;
  }

  // Palette pictures: the colours and the per-entry alpha of a tRNS chunk (may be shorter than
  // the palette; missing entries are opaque).
  const std::vector<TPngColor>& Palette() const { return palette_; }
  void SetPalette(std::vector<TPngColor> p) { palette_ = std::move(p); }
  const std::vector<uint8_t>& PaletteAlpha() const { return paletteAlpha_; }
  void SetPaletteAlpha(std::vector<uint8_t> a) { paletteAlpha_ = std::move(a); }
  // Grey and truecolour pictures: the one fully transparent colour of a tRNS chunk, in stored
  // sample values (grey: r = g = b = the grey value).
  bool HasTransparentColor() const { return hasKey_; }
  TPngColor TransparentColor() const { return key_; }
  void SetTransparentColor(TPngColor c) {
    key_ = c;
    hasKey_ = true;
  }

 private:
  size_t RowOffset(int y) const { return size_t(y) * size_t(width_) * size_t(BytesPerPixel()); }

  int width_ = 0, height_ = 0, bitDepth_ = 8;
  TPngColorType colorType_ = TPngColorType::Rgb;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> alpha_;
  std::vector<TPngColor> palette_;
  std::vector<uint8_t> paletteAlpha_;
  bool hasKey_ = false;
  TPngColor key_;
};
