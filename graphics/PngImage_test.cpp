/*
 * Checks PNG loading, saving, copying and transparency removal against small pictures whose bytes
 * can be worked out by hand. Most inputs are described as a RawPng, encoded by writeRaw and loaded
 * through TPngImage; the stored rows, Pixel results and transparency mode are then compared with
 * literal values. One table of layouts drives both the decoding test and the transparency removal
 * test, so a new layout added there is covered by both. Other tests cover stream positions,
 * damaged data, files, independent copies and skipped chunks. Tests share no objects, but the file
 * test writes to the current folder.
 */
#include "graphics/PngImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "framework/errors.h"
#include "framework/osfile.h"
#include "graphics/Bitmap.h"

namespace {

// Writes a PNG straight with libpng from interleaved rows in file order (R, G, B[, A]), so the
// decoder is checked against an encoder that is not its own.
struct RawPng {
  int width = 0, height = 0, bitDepth = 8, colorType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<std::vector<uint8_t>> rows;  // packed as libpng expects for bitDepth
  // An empty palette or alpha table means that its chunk is not written.
  std::vector<png_color> palette;
  std::vector<uint8_t> trnsAlpha;
  // A separate flag is needed because an all-zero key is a valid one, namely black.
  bool trnsKey = false;
  png_color_16 key{};
};

// The io pointer is the std::string that writeRaw returns.
void appendOut(png_structp png, png_bytep d, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(d), n);
}

// No error handler is installed and no setjmp armed, so a libpng error aborts the whole test
// program: specs must be valid, with one full row per line of height.
std::string writeRaw(const RawPng& spec) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendOut, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency have to be set before png_write_info, which writes them ahead of the
  // image data.
  if (!spec.palette.empty()) {
    png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
  }
  if (!spec.trnsAlpha.empty()) {
    png_set_tRNS(png, info, spec.trnsAlpha.data(), int(spec.trnsAlpha.size()), nullptr);
  }
  if (spec.trnsKey) {
    png_color_16 k = spec.key;
    png_set_tRNS(png, info, nullptr, 0, &k);
  }
  png_write_info(png, info);
  std::vector<png_bytep> ptrs;
  // The cast only satisfies libpng's row pointer type; no transform is requested, and the spec's
  // rows stay as they are.
  for (auto& r : spec.rows) ptrs.push_back(const_cast<png_bytep>(r.data()));
  // Runs all interlace passes itself, so an interlaced spec supplies ordinary full rows too.
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Takes ints so that the cases can list plain numbers; each is cut to a byte and should lie in
// 0..255.
std::vector<uint8_t> row(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// A chunk as it stands in a datastream: length, type, data, CRC of type and data.
std::string chunk(const std::string& type, const std::string& data) {
  // type must be four characters. Length and CRC are big-endian: nine data bytes give the length
  // 00 00 00 09 and a chunk of 21 bytes.
  std::string c;
  for (int shift = 24; shift >= 0; shift -= 8) c += char((data.size() >> shift) & 0xFF);
  c += type + data;
  // Skips the four length bytes, which the CRC does not cover.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8) c += char((crc >> shift) & 0xFF);
  return c;
}

// The datastream with chunks placed right after its IHDR chunk (signature 8 bytes, IHDR 25).
std::string withChunksAfterHeader(const std::string& png, const std::string& chunks) {
  // The 25 bytes are length 4, type 4, data 13 and CRC 4. Chunks inserted here come before any
  // palette and image data.
  return png.substr(0, 33) + chunks + png.substr(33);
}

TEST(PngImage, TruecolourIsStoredBlueGreenRedWithAlphaApart) {
  RawPng spec{.width = 2, .height = 2, .colorType = PNG_COLOR_TYPE_RGB_ALPHA};
  // Every colour sample differs, so a swapped channel or a shifted row shows. The third pixel has
  // alpha 0 and must still keep its colour 1, 2, 3.
  spec.rows = {row({10, 20, 30, 40, 50, 60, 70, 80}), row({1, 2, 3, 0, 4, 5, 6, 255})};
  TPngImage img;
  img.LoadFromBytes(writeRaw(spec));
  EXPECT_EQ(img.Width(), 2);
  EXPECT_EQ(img.Height(), 2);
  EXPECT_EQ(img.ColorType(), TPngColorType::RgbAlpha);
  EXPECT_EQ(img.BytesPerPixel(), 3);
  EXPECT_THAT(std::vector<uint8_t>(img.Scanline(0), img.Scanline(0) + 6),
              testing::ElementsAre(30, 20, 10, 70, 60, 50));
  EXPECT_THAT(std::vector<uint8_t>(img.Scanline(1), img.Scanline(1) + 6),
              testing::ElementsAre(3, 2, 1, 6, 5, 4));
  EXPECT_THAT(std::vector<uint8_t>(img.AlphaScanline(0), img.AlphaScanline(0) + 2),
              testing::ElementsAre(40, 80));
  EXPECT_THAT(std::vector<uint8_t>(img.AlphaScanline(1), img.AlphaScanline(1) + 2),
              testing::ElementsAre(0, 255));
  // The file has red 50, green 60, blue 70, alpha 80; Pixel gives blue first.
  EXPECT_EQ(img.Pixel(1, 0), (TRgba{70, 60, 50, 80}));
  EXPECT_EQ(img.TransparencyMode(), TPngTransparencyMode::ptmPartial);
}

// Each layout the decoder accepts, written by libpng directly: colour type, transparency mode,
// what the stored samples are, and how a pixel reads.
struct LayoutCase {
  const char* name;
  RawPng spec;
  TPngColorType type;
  TPngTransparencyMode mode;
  std::vector<uint8_t> row0;    // stored colour samples of row 0
  std::vector<uint8_t> alpha0;  // stored alpha of row 0, empty when none
  // In blue, green, red, alpha order. Every case is two pixels wide and one high, because the
  // tests read both pixels of row 0.
  TRgba pixel0, pixel1;         // Pixel(0, 0) and Pixel(1, 0)
};

std::vector<LayoutCase> layoutCases() {
  std::vector<LayoutCase> cs;
  cs.push_back({"rgb",
                {.width = 2,
                 .height = 1,
                 .colorType = PNG_COLOR_TYPE_RGB,
                 .rows = {row({1, 2, 3, 4, 5, 6})}},
                TPngColorType::Rgb,
                TPngTransparencyMode::ptmNone,
                {3, 2, 1, 6, 5, 4},
                {},
                {3, 2, 1, 255},
                {6, 5, 4, 255}});
  RawPng key{.width = 2,
             .height = 1,
             .colorType = PNG_COLOR_TYPE_RGB,
             .rows = {row({1, 2, 3, 4, 5, 6})},
             .trnsKey = true};
  // Equals the second pixel, which therefore reads with alpha 0 while its colour stays 6, 5, 4.
  key.key.red = 4, key.key.green = 5, key.key.blue = 6;
  cs.push_back({"rgb with key",
                key,
                TPngColorType::Rgb,
                TPngTransparencyMode::ptmBit,
                {3, 2, 1, 6, 5, 4},
                {},
                {3, 2, 1, 255},
                {6, 5, 4, 0}});
  cs.push_back(
      {"grey",
       {.width = 2, .height = 1, .colorType = PNG_COLOR_TYPE_GRAY, .rows = {row({0, 200})}},
       TPngColorType::Grey,
       TPngTransparencyMode::ptmNone,
       {0, 200},
       {},
       {0, 0, 0, 255},
       {200, 200, 200, 255}});
  // File bytes 9, 0 and 200, 128 are grey and alpha pairs, split into colour row 9, 200 and alpha
  // row 0, 128.
  cs.push_back({"grey alpha",
                {.width = 2,
                 .height = 1,
                 .colorType = PNG_COLOR_TYPE_GRAY_ALPHA,
                 .rows = {row({9, 0, 200, 128})}},
                TPngColorType::GreyAlpha,
                TPngTransparencyMode::ptmPartial,
                {9, 200},
                {0, 128},
                {9, 9, 9, 0},
                {200, 200, 200, 128}});
  // 2-bit grey: samples 0 and 3 (white), unpacked but not rescaled; key on sample 3.
  RawPng grey2{.width = 2,
               .height = 1,
               .bitDepth = 2,
               .colorType = PNG_COLOR_TYPE_GRAY,
               .rows = {row({0x30})},
               .trnsKey = true};
  // 0x30 is 00 11 00 00 in bits, so the two samples are 0 and 3. Pixel scales 3 to 3 * 255 / 3 =
  // 255 but compares the key with the stored 3, giving white with alpha 0.
  grey2.key.gray = 3;
  cs.push_back({"grey 2-bit with key",
                grey2,
                TPngColorType::Grey,
                TPngTransparencyMode::ptmBit,
                {0, 3},
                {},
                {0, 0, 0, 255},
                {255, 255, 255, 0}});
  // Entry 0 is red and entry 1 is blue. Index 1 therefore reads as 255, 0, 0 in blue-first order.
  const std::vector<png_color> pal = {{255, 0, 0}, {0, 0, 255}};
  cs.push_back({"palette",
                {.width = 2,
                 .height = 1,
                 .colorType = PNG_COLOR_TYPE_PALETTE,
                 .rows = {row({1, 0})},
                 .palette = pal},
                TPngColorType::Palette,
                TPngTransparencyMode::ptmNone,
                {1, 0},
                {},
                {255, 0, 0, 255},
                {0, 0, 255, 255}});
  // 0x10 holds the 4-bit indices 1 and 0. Entry 0 has alpha 0, so it is the second pixel that
  // turns transparent.
  cs.push_back({"palette 4-bit, bit transparency",
                {.width = 2,
                 .height = 1,
                 .bitDepth = 4,
                 .colorType = PNG_COLOR_TYPE_PALETTE,
                 .rows = {row({0x10})},
                 .palette = pal,
                 .trnsAlpha = {0, 255}},
                TPngColorType::Palette,
                TPngTransparencyMode::ptmBit,
                {1, 0},
                {},
                {255, 0, 0, 255},
                {0, 0, 255, 0}});
  // The table covers entry 0 only: the first pixel gets alpha 77, and the second falls back to
  // opaque.
  cs.push_back({"palette, partial transparency (short table)",
                {.width = 2,
                 .height = 1,
                 .colorType = PNG_COLOR_TYPE_PALETTE,
                 .rows = {row({0, 1})},
                 .palette = pal,
                 .trnsAlpha = {77}},
                TPngColorType::Palette,
                TPngTransparencyMode::ptmPartial,
                {0, 1},
                {},
                {0, 0, 255, 77},
                {255, 0, 0, 255}});
  // 16-bit samples keep their high byte; interlaced data comes out in place.
  cs.push_back({"rgb 16-bit interlaced",
                {.width = 2,
                 .height = 1,
                 .bitDepth = 16,
                 .colorType = PNG_COLOR_TYPE_RGB,
                 .interlaced = true,
                 .rows = {row({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 1, 2, 3, 4, 5, 6})}},
                TPngColorType::Rgb,
                TPngTransparencyMode::ptmNone,
                {0x9A, 0x56, 0x12, 5, 3, 1},
                {},
                {0x9A, 0x56, 0x12, 255},
                {5, 3, 1, 255}});
  return cs;
}

TEST(PngImage, DecodesEveryLayout) {
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(c.name);
    TPngImage img;
    img.LoadFromBytes(writeRaw(c.spec));
    EXPECT_EQ(img.ColorType(), c.type);
    // The depth of the file is reported even where the stored samples are wider or narrower, as
    // for 2 and 16 bits.
    EXPECT_EQ(img.BitDepth(), c.spec.bitDepth);
    EXPECT_EQ(img.TransparencyMode(), c.mode);
    const int n = img.Width() * img.BytesPerPixel();
    EXPECT_EQ(std::vector<uint8_t>(img.Scanline(0), img.Scanline(0) + n), c.row0);
    // An empty alpha0 stands for a layout without alpha rows, where AlphaScanline must give
    // nullptr.
    if (c.alpha0.empty()) {
      EXPECT_EQ(img.AlphaScanline(0), nullptr);
    } else {
      ASSERT_NE(img.AlphaScanline(0), nullptr);
      EXPECT_EQ(std::vector<uint8_t>(img.AlphaScanline(0), img.AlphaScanline(0) + 2), c.alpha0);
    }
    EXPECT_EQ(img.Pixel(0, 0), c.pixel0);
    EXPECT_EQ(img.Pixel(1, 0), c.pixel1);

    // What it saves decodes to the same picture.
    TPngImage again;
    // Depth is left out of the comparison below, since the 16-bit case is saved with 8 bits.
    again.LoadFromBytes(img.SaveToBytes());
    EXPECT_EQ(again.ColorType(), c.type);
    EXPECT_EQ(again.TransparencyMode(), c.mode);
    EXPECT_EQ(again.Pixel(0, 0), c.pixel0);
    EXPECT_EQ(again.Pixel(1, 0), c.pixel1);
  }
}

// Every colour type that may be 16 bits deep, drawn onto a bitmap as the window draws pictures:
// the high byte of each sample is what shows.
TEST(PngImage, SixteenBitPicturesDrawTheirColours) {
  const struct {
    const char* name;
    int colorType;
    // The low bytes differ from the high ones, so picking the wrong byte would show. Where there
    // is alpha it is 0xFFFF, so the black background does not mix in.
    std::vector<uint8_t> sample;  // one pixel in file order, two bytes a sample
    TRgba drawn;                  // the bitmap's pixel after drawing on black
  } cases[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, {0xC8, 0x11}, {0xC8, 0xC8, 0xC8, 255}},
      {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, {0x80, 0x22, 0xFF, 0xFF}, {0x80, 0x80, 0x80, 255}},
      {"rgb", PNG_COLOR_TYPE_RGB, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {0x9A, 0x56, 0x12, 255}},
      {"rgb+alpha",
       PNG_COLOR_TYPE_RGB_ALPHA,
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF},
       {0x9A, 0x56, 0x12, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPngImage img;
    img.LoadFromBytes(writeRaw(
        {.width = 1, .height = 1, .bitDepth = 16, .colorType = c.colorType, .rows = {c.sample}}));
    TBitmap bmp(TPixelFormat::pf32bit, 1, 1);
    bmp.Canvas().Draw(0, 0, img);
    EXPECT_EQ(bmp.Pixel(0, 0), c.drawn);
  }
}

// Runs over every layout, including those that had no transparency and must come through
// unchanged.
TEST(PngImage, RemoveTransparencyKeepsColours) {
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(c.name);
    TPngImage img;
    img.LoadFromBytes(writeRaw(c.spec));
    img.RemoveTransparency();
    EXPECT_EQ(img.TransparencyMode(), TPngTransparencyMode::ptmNone);
    EXPECT_EQ(img.AlphaScanline(0), nullptr);
    // The expected colour is the one before removal with alpha forced to 255, so pixels hidden by
    // a key or a zero alpha become visible again.
    EXPECT_EQ(img.Pixel(0, 0), (TRgba{c.pixel0.b, c.pixel0.g, c.pixel0.r, 255}));
    EXPECT_EQ(img.Pixel(1, 0), (TRgba{c.pixel1.b, c.pixel1.g, c.pixel1.r, 255}));
    const int n = img.Width() * img.BytesPerPixel();
    // The stored bytes must be identical too: removal changes how they are read, not the samples.
    EXPECT_EQ(std::vector<uint8_t>(img.Scanline(0), img.Scanline(0) + n), c.row0);
  }
}

// The red value serves as a marker that tells which picture was loaded.
std::string smallPng(uint8_t red) {
  return writeRaw(
      {.width = 1, .height = 1, .colorType = PNG_COLOR_TYPE_RGB, .rows = {row({red, 0, 0})}});
}

TEST(PngImage, ReadsExactlyOneDatastreamFromTheStreamPosition) {
  const std::string a = smallPng(11), b = smallPng(22);
  TMemoryStream s;
  s.Write("junk", 4);
  s.Write(a.data(), int64_t(a.size()));
  s.Write(b.data(), int64_t(b.size()));
  s.Write("tail", 4);
  // Starts behind the four junk bytes, so the loader has to honour a position other than 0.
  s.SetPosition(4);
  TPngImage img;
  img.LoadFromStream(s);
  EXPECT_EQ(img.Pixel(0, 0).r, 11);
  EXPECT_EQ(s.Position(), int64_t(4 + a.size()));
  // Relies on the position left by the first load. The tail after the second picture shows that
  // reading stops at IEND and not at the end of the stream.
  img.LoadFromStream(s);
  EXPECT_EQ(img.Pixel(0, 0).r, 22);
  EXPECT_EQ(s.Position(), int64_t(4 + a.size() + b.size()));
}

TEST(PngImage, InvalidDataRaisesAndLeavesPictureAndStreamAlone) {
  const std::string good = smallPng(99);
  std::string badCrc = good;
  // Signature 8, length and type 8 and header data 13 put the CRC at offset 29; flipping one bit
  // makes it wrong.
  badCrc[8 + 8 + 13] ^= 0x01;  // a byte of the IHDR chunk's CRC
  const struct {
    const char* name;
    std::string bytes;
    // A prefix only, because libpng's own wording follows it in the cases that get past the
    // signature check. Cutting 12 bytes removes exactly the IEND chunk, and 20 bytes end inside
    // IHDR.
    const char* message;
  } cases[] = {
      {"empty", "", "Invalid PNG data: no PNG signature"},
      {"not a PNG", "GIF89a\x01\x00\x01\x00", "Invalid PNG data: no PNG signature"},
      {"header only", good.substr(0, 20), "Invalid PNG data: "},
      {"cut before IEND", good.substr(0, good.size() - 12), "Invalid PNG data: "},
      {"bad header CRC", badCrc, "Invalid PNG data: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPngImage img;
    // Gives the picture a known red of 7, so that a failed load which altered it would be noticed.
    img.LoadFromBytes(smallPng(7));
    TMemoryStream s;
    s.Write("ab", 2);
    s.Write(c.bytes.data(), int64_t(c.bytes.size()));
    // Not 0, so that a loader rewinding to the start would be caught as well as one that moves on.
    s.SetPosition(2);
    try {
      img.LoadFromStream(s);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_THAT(e.what(), testing::StartsWith(c.message));
    }
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(img.Pixel(0, 0).r, 7);
  }
}

TEST(PngImage, LoadsFromFileAndNamesAMissingOne) {
  const std::string path = "png_image_test_file.png";  // in the current folder
  // An assertion, because the rest of the test means nothing without the file.
  ASSERT_TRUE(fsx::writeWholeFile(path, smallPng(123)));
  TPngImage img;
  img.LoadFromFile(path);
  EXPECT_EQ(img.Pixel(0, 0), (TRgba{0, 0, 123, 255}));
  // Deleting the file cleans up and also makes the same path the missing one for the second half.
  std::remove(path.c_str());
  try {
    img.LoadFromFile(path);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr(path));
  }
}

TEST(PngImage, CopiesAreIndependent) {
  TPngImage a(TPngColorType::RgbAlpha, 2, 1);
  a.Scanline(0)[0] = 5;
  a.AlphaScanline(0)[1] = 9;
  TPngImage b;
  // The changes to b below must not reach a, which would happen if the copies shared their row
  // buffers.
  b.Assign(a);
  b.Scanline(0)[0] = 6;
  b.AlphaScanline(0)[1] = 10;
  EXPECT_EQ(a.Scanline(0)[0], 5);
  EXPECT_EQ(a.AlphaScanline(0)[1], 9);
  std::unique_ptr<TGraphic> c = a.Clone();
  // The clone is read through the base class; 9 is the alpha set in a, not the 10 written to b.
  EXPECT_EQ(c->Pixel(1, 0).a, 9);
}

TEST(PngImage, AncillaryChunksLeaveThePictureAsItIs) {
  TPngImage plain(TPngColorType::Rgb, 2, 2);
  // These are the first and last colour bytes: the blue of pixel (0, 0) and the red of pixel (1,
  // 1).
  plain.Scanline(0)[0] = 10, plain.Scanline(1)[5] = 200;
  const std::string bytes = plain.SaveToBytes();
  // The lengths are given explicitly because some data contains zero bytes, where a plain literal
  // would be cut short. The four types are among those the decoder skips.
  const std::string chunks = chunk("gAMA", std::string("\0\0\xB1\x8F", 4)) +
                             chunk("pHYs", std::string(9, '\1')) +
                             chunk("tEXt", std::string("Title\0Orvandel", 14)) +
                             chunk("tIME", std::string("\x07\xEA\x0C\x0F\x10\x15\x37", 7));
  TPngImage img;
  // Loading must succeed as well as match, so the added chunks need the correct lengths and CRCs
  // that chunk computes.
  img.LoadFromBytes(withChunksAfterHeader(bytes, chunks));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(img.Pixel(x, y), plain.Pixel(x, y)) << x << "," << y;
}

}  // namespace
