// PNG decoding and encoding with libpng.
//
// libpng reports errors by longjmp. The functions that call libpng keep only trivially destructible
// locals between setjmp and the calls, work on buffers owned by their caller, and hand the message
// back as text; the exception is raised after libpng is left.
#include "graphics/PngImage.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "framework/errors.h"
#include "framework/osfile.h"

namespace {

// Largest picture accepted, so a forged header cannot ask for gigabytes.
constexpr png_uint_32 kMaxSide = 1u << 16;
// The product of two permitted sides can reach 2^32, so it is computed in 64 bits. At four bytes
// per pixel this cap holds the decoded row buffer to 256 MiB.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;
// The ancillary chunks libpng knows. None changes the samples we read (no gamma or shift is asked
// for), so all are skipped unread: libpng would otherwise allocate and clear a buffer of whatever
// length a text, palette-suggestion or profile chunk declares (its size check only warns), and a
// forged length asks for gigabytes. Five bytes each, the name and a zero.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0"
    "tIME\0zTXt";
// The literal's own terminator serves as the zero after the last name: 17 names take 85 bytes, and
// 85 / 5 = 17.
constexpr int kSkippedChunkCount = int(sizeof kSkippedChunks / 5);

// A view of bytes that must stay alive and unmoved while decode runs. pos stays at or below size,
// and afterwards it tells LoadFromStream how far the datastream reached.
struct ReadSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// The jump buffer is valid only while the decode or encode call that armed it is on the stack. The
// message outlives that call, because LoadFromStream or SaveToBytes owns the struct.
struct Failure {
  jmp_buf jump;
  char message[256];
};

// Must not return: libpng expects its error callback to leave by a jump. The text is copied first,
// cut to 255 characters plus the terminator.
void onError(png_structp png, png_const_charp msg) {
  auto* f = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(f->message, sizeof f->message, "%s", msg ? msg : "unknown error");
  std::longjmp(f->jump, 1);
}

// Drops warnings; with a null handler libpng would print them to stderr.
void onWarning(png_structp, png_const_charp) {}

// Called before setjmp has been armed, so this failure travels as a plain false return instead of
// a jump.
bool outOfMemory(Failure* fail) {
  std::snprintf(fail->message, sizeof fail->message, "out of memory");
  return false;
}

// The check subtracts because pos + n could wrap, and pos <= size keeps the difference valid. With
// size 20, pos 16 and n 8, 4 < 8 raises the error and nothing is copied.
void readBytes(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<ReadSource*>(png_get_io_ptr(png));
  if (src->size - src->pos < n) png_error(png, "the datastream ends before its IEND chunk");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

// What the decoder hands back; filled by decode().
struct Decoded {
  png_uint_32 width = 0, height = 0;
  // These describe the file, not rows: readRows chooses its transforms from them.
  int bitDepth = 0, colorType = 0;
  std::vector<uint8_t> rows;  // as libpng delivers them after our transforms
  size_t rowBytes = 0;
  std::vector<TPngColor> palette;
  std::vector<uint8_t> paletteAlpha;
  bool hasKey = false;
  TPngColor key;
};

// The palette and the transparency chunk. Runs under decode's setjmp, so it keeps only trivially
// destructible locals too.
void readColourTables(png_structp png, png_infop info, Decoded* out) {
  png_colorp pal = nullptr;
  int palCount = 0;
  // The entries belong to info and go away with it, hence the copy. A truecolour file may carry a
  // suggested palette, which is copied too, though Pixel and the encoder ignore it for that type.
  if (png_get_PLTE(png, info, &pal, &palCount)) {
    for (int i = 0; i < palCount; ++i)
      out->palette.push_back({pal[i].red, pal[i].green, pal[i].blue});
  }
  png_bytep transAlpha = nullptr;
  int transCount = 0;
  png_color_16p transColor = nullptr;
  if (!png_get_tRNS(png, info, &transAlpha, &transCount, &transColor)) return;
  if (out->colorType == PNG_COLOR_TYPE_PALETTE) {
    out->paletteAlpha.assign(transAlpha, transAlpha + transCount);
  } else if (transColor) {
    // 16-bit samples keep their high byte (below), so the key does too.
    const int shift = out->bitDepth == 16 ? 8 : 0;
    out->hasKey = true;
    // A grey key is repeated in all three channels, and Pixel compares the raw sample with r
    // alone. A 16-bit key of 0xC811 becomes 0xC8 in each.
    if (out->colorType == PNG_COLOR_TYPE_GRAY) {
      const uint8_t v = uint8_t(transColor->gray >> shift);
      out->key = {v, v, v};
    } else {
      out->key = {uint8_t(transColor->red >> shift), uint8_t(transColor->green >> shift),
                  uint8_t(transColor->blue >> shift)};
    }
  }
}

// Every row as 8-bit samples, colour in blue-green-red order, all interlace passes, then the
// chunks after the image data through IEND. Runs under decode's setjmp like readColourTables.
void readRows(png_structp png, png_infop info, Decoded* out) {
  // All transforms have to be chosen before png_read_update_info, because the row size asked for
  // after it must already include them.
  if (out->bitDepth == 16) png_set_strip_16(png);
  if (out->bitDepth < 8) png_set_packing(png);
  // The palette type has the colour bit set as well, but the swap touches only truecolour samples,
  // so indices pass unchanged. Alpha stays last in its pixel.
  if (out->colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  out->rowBytes = png_get_rowbytes(png, info);
  out->rows.resize(out->rowBytes * out->height);
  // The count is 7 for interlaced data and 1 otherwise. Each pass adds its pixels to rows that
  // already hold those of earlier passes, so the whole picture stays in one buffer until the last
  // pass.
  for (int pass = png_set_interlace_handling(png); pass > 0; --pass) {
    for (png_uint_32 y = 0; y < out->height; ++y) {
      png_read_row(png, out->rows.data() + out->rowBytes * y, nullptr);
    }
  }
  // Reading on through IEND makes a cut-off tail an error and leaves src->pos just behind the
  // datastream, which LoadFromStream relies on.
  png_read_end(png, nullptr);
}

// Returns false with fail->message set. Only trivially destructible locals live here.
bool decode(ReadSource* src, Decoded* out, Failure* fail) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, fail, onError, onWarning);
  if (!png) return outOfMemory(fail);
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return outOfMemory(fail);
  }
  // Returns 0 when armed and 1 when onError jumps back here. png and info are not changed after
  // this point, so they still hold their values and can be destroyed.
  if (setjmp(fail->jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, src, readBytes);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  // Has to precede png_read_info, which already meets chunks placed before the image data. PLTE
  // and tRNS are not in the list, as readColourTables needs them.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
  png_read_info(png, info);

  int interlace = 0;
  png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType, &interlace,
               nullptr, nullptr);
  // Uses png_error so that cleanup and message take the same path as libpng's own failures, before
  // rows is allocated. 65536 x 1024 just passes; 65536 x 1025 does not.
  if (uint64_t(out->width) * out->height > kMaxPixels) png_error(png, "the picture is too large");
  // The tables are taken while info still describes the file's own layout, before readRows updates
  // it for the transforms.
  readColourTables(png, info, out);
  readRows(png, info, out);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct WriteSink {
  std::string* out;
};

void writeBytes(png_structp png, png_bytep data, size_t n) {
  static_cast<WriteSink*>(png_get_io_ptr(png))->out->append(reinterpret_cast<char*>(data), n);
}

// Nothing is buffered on our side. A null callback would select libpng's default, which treats the
// io pointer as a FILE.
void flushNothing(png_structp) {}

// The palette and the transparency of img; pal holds the palette until the header is written.
// Runs under encode's setjmp: only trivially destructible locals.
void writeColourTables(png_structp png, png_infop info, const TPngImage* img, png_color* pal) {
  const auto& palette = img->Palette();
  if (img->ColorType() == TPngColorType::Palette) {
    // PNG requires at least one palette entry, so an empty palette is written as a single black
    // one. More than 256 entries would overrun pal and are cut off.
    const size_t n = palette.empty() ? 1 : std::min<size_t>(palette.size(), 256);
    for (size_t i = 0; i < n; ++i) {
      pal[i] = i < palette.size() ? png_color{palette[i].r, palette[i].g, palette[i].b}
                                  : png_color{0, 0, 0};
    }
    png_set_PLTE(png, info, pal, int(n));
    const auto& pa = img->PaletteAlpha();
    if (!pa.empty()) {
      // The alpha table may not be longer than the palette written: three alpha values with two
      // colours give two.
      png_set_tRNS(png, info, pa.data(), int(std::min<size_t>(pa.size(), n)), nullptr);
    }
  } else if (img->HasTransparentColor()) {
    // Both the grey and the colour fields are filled, and libpng uses those that fit the colour
    // type. The key is in stored sample units, which match the depth written.
    png_color_16 key{};
    const TPngColor k = img->TransparentColor();
    key.red = k.r;
    key.green = k.g;
    key.blue = k.b;
    key.gray = k.r;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
}

// Expects rows interleaved in stored order, blue-green-red then alpha. On false, out may hold part
// of a datastream, and SaveToBytes discards it by throwing.
bool encode(const TPngImage* img, const std::vector<uint8_t>* rows, size_t rowBytes,
            std::string* out, Failure* fail) {
  WriteSink sink{out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, fail, onError, onWarning);
  if (!png) return outOfMemory(fail);
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return outOfMemory(fail);
  }
  if (setjmp(fail->jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, writeBytes, flushNothing);
  // The enumerators carry the PNG colour type numbers, so the cast needs no table; changing their
  // values would break both reading and writing.
  const int colorType = int(img->ColorType());
  // Samples are stored as 8 bits at most; low depths are written packed as they were read.
  const int depth = img->BitDepth() > 8 ? 8 : img->BitDepth();
  png_set_IHDR(png, info, png_uint_32(img->Width()), png_uint_32(img->Height()), depth, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color pal[256];
  writeColourTables(png, info, img, pal);
  // Header, palette and transparency are written here, so they must be set by now; the row
  // transforms follow it.
  png_write_info(png, info);
  // Rows hold one byte per sample and libpng packs them: 2-bit samples 0 and 3 become the byte
  // 0x30.
  if (depth < 8) png_set_packing(png);
  if (colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  for (int y = 0; y < img->Height(); ++y) {
    png_write_row(png, rows->data() + rowBytes * size_t(y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

TPngImage::TPngImage(TPngColorType colorType, int width, int height, int bitDepth)
    : width_(width), height_(height), bitDepth_(bitDepth), colorType_(colorType) {
  const bool lowDepthAllowed =
      colorType == TPngColorType::Grey || colorType == TPngColorType::Palette;
  // Both sides are known to be positive before the casts, and their 64-bit product cannot
  // overflow. The check also comes before any allocation.
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPixels) {
    throw Exception("Invalid PNG picture size " + std::to_string(width) + "x" +
                    std::to_string(height));
  }
  if (!(bitDepth == 8 || (lowDepthAllowed && (bitDepth == 1 || bitDepth == 2 || bitDepth == 4)))) {
    throw Exception("Invalid PNG bit depth " + std::to_string(bitDepth));
  }
  pixels_.assign(size_t(width) * size_t(height) * size_t(BytesPerPixel()), 0);
  if (HasAlphaChannel()) alpha_.assign(size_t(width) * size_t(height), 0);
}

int TPngImage::BytesPerPixel() const {
  return (colorType_ == TPngColorType::Rgb || colorType_ == TPngColorType::RgbAlpha) ? 3 : 1;
}

// Returns blue, green, red, alpha. x and y are not checked, so the caller must keep them inside
// the picture.
TRgba TPngImage::Pixel(int x, int y) const {
  const uint8_t* row = Scanline(y);
  switch (colorType_) {
    case TPngColorType::Rgb:
    case TPngColorType::RgbAlpha: {
      const uint8_t* p = row + size_t(x) * 3;
      uint8_t a = 255;
      if (colorType_ == TPngColorType::RgbAlpha) {
        a = AlphaScanline(y)[x];
      } else if (hasKey_ && p[2] == key_.r && p[1] == key_.g && p[0] == key_.b) {
        a = 0;
      }
      return {p[0], p[1], p[2], a};
    }
    case TPngColorType::Grey:
    case TPngColorType::GreyAlpha: {
      const uint8_t raw = row[x];
      // 16-bit samples were cut to their high byte when read: they scale as 8-bit ones.
      const int maxValue = (1 << std::min(bitDepth_, 8)) - 1;
      // Spreads low depths over 0..255: 2-bit samples 0, 1, 2, 3 give 0, 85, 170, 255. Dividing by
      // a 16-bit maximum would turn 200 into 51000 / 65535 = 0, hence the cap at 8. The key test
      // below uses raw, not v, because keys are kept unscaled.
      const uint8_t v = uint8_t(raw * 255 / maxValue);
      uint8_t a = 255;
      if (colorType_ == TPngColorType::GreyAlpha) {
        a = AlphaScanline(y)[x];
      } else if (hasKey_ && raw == key_.r) {
        a = 0;
      }
      return {v, v, v, a};
    }
    case TPngColorType::Palette: {
      const uint8_t i = row[x];
      // An index beyond the palette reads as black instead of running past the vector.
      const TPngColor c = i < palette_.size() ? palette_[i] : TPngColor{};
      const uint8_t a = i < paletteAlpha_.size() ? paletteAlpha_[i] : 255;
      return {c.b, c.g, c.r, a};
    }
  }
  return {};
}

std::unique_ptr<TGraphic> TPngImage::Clone() const { return std::make_unique<TPngImage>(*this); }

void TPngImage::Clear() { *this = TPngImage(); }

TPngImage TPngImage::CopyRows(int top, int count) const {
  // Written without top + count, which could overflow. At height 10, top 8 with count 2 passes (8
  // > 8 is false), while count 3 throws (8 > 7).
  if (top < 0 || count <= 0 || top > height_ - count) {
    throw Exception("Rows " + std::to_string(top) + ".." +
                    std::to_string(int64_t(top) + count - 1) + " are not in a picture of height " +
                    std::to_string(height_));
  }
  TPngImage out;
  out.width_ = width_;
  out.height_ = count;
  out.bitDepth_ = bitDepth_;
  out.colorType_ = colorType_;
  out.palette_ = palette_;
  out.paletteAlpha_ = paletteAlpha_;
  out.hasKey_ = hasKey_;
  out.key_ = key_;
  // The range ends before row top + count. For truecolour of width 4, top 1 and count 2 copy bytes
  // 12 up to 36.
  out.pixels_.assign(pixels_.begin() + std::ptrdiff_t(RowOffset(top)),
                     pixels_.begin() + std::ptrdiff_t(RowOffset(top + count)));
  if (HasAlphaChannel()) {
    out.alpha_.assign(alpha_.begin() + std::ptrdiff_t(size_t(top) * size_t(width_)),
                      alpha_.begin() + std::ptrdiff_t(size_t(top + count) * size_t(width_)));
  }
  return out;
}

void TPngImage::LoadFromStream(TMemoryStream& stream) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  if (start < 0 || start > size)
    throw Exception("Invalid PNG data: the stream position is past its end");
  const auto* base = reinterpret_cast<const uint8_t*>(stream.Bytes().data()) + start;
  const size_t avail = size_t(size - start);
  // The length test must come first, since png_sig_cmp reads eight bytes. The signature is only
  // peeked at: src starts at it again and libpng reads it itself.
  if (avail < 8 || png_sig_cmp(base, 0, 8) != 0) {
    throw Exception("Invalid PNG data: no PNG signature");
  }

  ReadSource src{base, avail, 0};
  Decoded d;
  Failure fail{};
  if (!decode(&src, &d, &fail)) throw Exception(std::string("Invalid PNG data: ") + fail.message);

  // Built apart from *this, so that a failure up to the final move leaves the old picture intact.
  TPngImage img;
  img.width_ = int(d.width);
  img.height_ = int(d.height);
  img.bitDepth_ = d.bitDepth;
  img.colorType_ = TPngColorType(d.colorType);
  img.palette_ = std::move(d.palette);
  img.paletteAlpha_ = std::move(d.paletteAlpha);
  img.hasKey_ = d.hasKey;
  img.key_ = d.key;
  if (img.HasAlphaChannel()) {
    // Split the interleaved samples into colour rows and alpha rows.
    const int colourBytes = img.BytesPerPixel();
    // Stored samples 30 20 10 40 of one pixel become colour bytes 30 20 10 and alpha byte 40.
    const size_t n = size_t(img.width_) * size_t(img.height_);
    img.pixels_.resize(n * size_t(colourBytes));
    img.alpha_.resize(n);
    for (size_t y = 0; y < d.height; ++y) {
      const uint8_t* in = d.rows.data() + d.rowBytes * y;
      uint8_t* col = img.pixels_.data() + y * d.width * size_t(colourBytes);
      uint8_t* alp = img.alpha_.data() + y * d.width;
      for (size_t x = 0; x < d.width; ++x) {
        for (int c = 0; c < colourBytes; ++c) *col++ = *in++;
        *alp++ = *in++;
      }
    }
  } else {
    const size_t packed = size_t(img.width_) * size_t(img.BytesPerPixel());
    img.pixels_.resize(packed * size_t(img.height_));
    for (size_t y = 0; y < d.height; ++y) {
      std::memcpy(img.pixels_.data() + packed * y, d.rows.data() + d.rowBytes * y, packed);
    }
  }
  *this = std::move(img);
  // Moved last, so a failed load leaves the stream where it was.
  stream.SetPosition(start + int64_t(src.pos));
}

// Works on a copy held in a temporary stream; bytes after IEND are ignored.
void TPngImage::LoadFromBytes(const void* data, size_t size) {
  TMemoryStream s;
  s.Write(data, int64_t(size));
  s.SetPosition(0);
  LoadFromStream(s);
}

void TPngImage::LoadFromFile(const std::string& path) {
  std::string bytes;
  if (!fsx::readWholeFile(path, bytes)) {
    throw Exception("Cannot read the PNG file " + path + " (error " +
                    std::to_string(lastOsError()) + ")");
  }
  // Decoding errors do not know the file, so the path is appended here.
  try {
    LoadFromBytes(bytes);
  } catch (const Exception& e) {
    throw Exception(std::string(e.what()) + " in " + path);
  }
}

// Interleaves the colour and alpha rows again, then lets encode write them. A picture read from
// 16-bit or interlaced data comes out 8-bit and non-interlaced.
std::string TPngImage::SaveToBytes() const {
  if (Empty()) throw Exception("Cannot save an empty PNG picture");
  // libpng wants the samples interleaved again.
  const int colourBytes = BytesPerPixel();
  const int perPixel = colourBytes + (HasAlphaChannel() ? 1 : 0);
  const size_t rowBytes = size_t(width_) * size_t(perPixel);
  std::vector<uint8_t> rows(rowBytes * size_t(height_));
  for (int y = 0; y < height_; ++y) {
    const uint8_t* col = Scanline(y);
    const uint8_t* alp = AlphaScanline(y);
    uint8_t* o = rows.data() + rowBytes * size_t(y);
    for (int x = 0; x < width_; ++x) {
      for (int c = 0; c < colourBytes; ++c) *o++ = *col++;
      if (alp) *o++ = alp[x];
    }
  }
  std::string out;
  Failure fail{};
  if (!encode(this, &rows, rowBytes, &out, &fail)) {
    throw Exception(std::string("Cannot encode the PNG picture: ") + fail.message);
  }
  return out;
}

// Judged from the layout, key and palette table, without looking at pixels: a key counts as ptmBit
// even if no pixel has that colour. A table {0, 255} is ptmBit, {77} is ptmPartial.
TPngTransparencyMode TPngImage::TransparencyMode() const {
  switch (colorType_) {
    case TPngColorType::RgbAlpha:
    case TPngColorType::GreyAlpha:
      return TPngTransparencyMode::ptmPartial;
    case TPngColorType::Palette:
      if (paletteAlpha_.empty()) return TPngTransparencyMode::ptmNone;
      for (uint8_t a : paletteAlpha_) {
        if (a != 0 && a != 255) return TPngTransparencyMode::ptmPartial;
      }
      return TPngTransparencyMode::ptmBit;
    case TPngColorType::Rgb:
    case TPngColorType::Grey:
      return hasKey_ ? TPngTransparencyMode::ptmBit : TPngTransparencyMode::ptmNone;
  }
  return TPngTransparencyMode::ptmNone;
}

// Changing the type is enough for the colour rows, because BytesPerPixel is the same with and
// without alpha. Palette colours stay; only their alpha table goes.
void TPngImage::RemoveTransparency() {
  if (colorType_ == TPngColorType::RgbAlpha) colorType_ = TPngColorType::Rgb;
  if (colorType_ == TPngColorType::GreyAlpha) colorType_ = TPngColorType::Grey;
  alpha_.clear();
  alpha_.shrink_to_fit();
  paletteAlpha_.clear();
  hasKey_ = false;
}
