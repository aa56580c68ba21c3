#pragma once
// Pixel buffers of 8, 24 or 32 bits per pixel, rows top-down, each row padded to a multiple of 4
// bytes (the layout of a top-down device-independent bitmap, so a row block can go to the screen
// as it is). 24-bit pixels are blue-green-red; 32-bit pixels blue-green-red-alpha; 8-bit pixels a
// grey level (0 black, 255 white).
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/Canvas.h"
#include "graphics/Graphic.h"

enum class TPixelFormat { pf8bit, pf24bit, pf32bit };

// How drawing reads the fourth byte of 32-bit pixels: ignored (opaque), straight alpha, or alpha
// with premultiplied colours.
enum class TAlphaFormat { afIgnored, afDefined, afPremultiplied };

class TBitmap;

class TBitmapCanvas : public TCanvas {
 public:
  explicit TBitmapCanvas(TBitmap& owner);
  void Resized();

 protected:
  void PutBlock(int x, int y, const TBitmap& src, const TRect& srcRect) override;
  void BlendBlock(int x, int y, const TBitmap& bgra) override;
  void FillBlock(const TRect& r, TColor color) override;

 private:
  TBitmap& bmp_;
};

class TBitmap : public TGraphic {
 public:
  explicit TBitmap(TPixelFormat format = TPixelFormat::pf24bit, int width = 0, int height = 0);
  TBitmap(const TBitmap& other);
  TBitmap& operator=(const TBitmap& other);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  TRgba Pixel(int x, int y) const override;
  std::unique_ptr<TGraphic> Clone() const override;

  TPixelFormat PixelFormat() const { return format_; }
  // Changing the format keeps the size; the pixels become zero.
  void SetPixelFormat(TPixelFormat f);
  TAlphaFormat AlphaFormat() const { return alphaFormat_; }
  void SetAlphaFormat(TAlphaFormat f) { alphaFormat_ = f; }
  // Resizing keeps the pixels of the common top-left area; new pixels are zero.
  void SetSize(int width, int height);

  int BytesPerPixel() const;
  size_t Stride() const { return stride_; }
  uint8_t* Scanline(int y) { return data_.data() + stride_ * size_t(y); }
  const uint8_t* Scanline(int y) const { return data_.data() + stride_ * size_t(y); }
  const uint8_t* Bits() const { return data_.data(); }

  TCanvas& Canvas() { return *canvas_; }

 private:
  TPixelFormat format_;
  TAlphaFormat alphaFormat_ = TAlphaFormat::afIgnored;
  int width_ = 0, height_ = 0;
  size_t stride_ = 0;
  std::vector<uint8_t> data_;
  std::unique_ptr<TBitmapCanvas> canvas_;
};
