// PNG decoding and encoding with libpng.
#include "graphics/PngImage.h"

#include "framework/errors.h"

TPngImage::TPngImage(TPngColorType colorType, int width, int height)
    : width_(width), height_(height), colorType_(colorType) {
  pixels_.assign(size_t(width) * size_t(height) * size_t(BytesPerPixel()), 0);
  if (HasAlphaChannel()) alpha_.assign(size_t(width) * size_t(height), 0);
}

int TPngImage::BytesPerPixel() const {
  return (colorType_ == TPngColorType::Rgb || colorType_ == TPngColorType::RgbAlpha) ? 3 : 1;
}

TRgba TPngImage::Pixel(int, int) const { return {}; }
std::unique_ptr<TGraphic> TPngImage::Clone() const { return std::make_unique<TPngImage>(*this); }
void TPngImage::Clear() { *this = TPngImage(); }
void TPngImage::LoadFromStream(TMemoryStream&) { throw Exception("PNG decoding not built yet"); }
void TPngImage::LoadFromBytes(const void*, size_t) {
  throw Exception("PNG decoding not built yet");
}
void TPngImage::LoadFromFile(const std::string&) { throw Exception("PNG decoding not built yet"); }
std::string TPngImage::SaveToBytes() const { return {}; }
TPngTransparencyMode TPngImage::TransparencyMode() const { return TPngTransparencyMode::ptmNone; }
void TPngImage::RemoveTransparency() {}
