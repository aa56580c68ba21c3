// The PNG reader: one datastream from a stream's position through IEND, into the stored layout the
// drawing code reads. A picture that reads is drawn, cut into rows, and written and read back with
// the same pixels.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/errors.h"
#include "fuzz/fuzz_entry.h"
#include "graphics/Bitmap.h"
#include "graphics/PngImage.h"

namespace {
using fuzzentry::check;

// Every pixel through the drawing path (a bitmap of the picture's size) and the generic reader.
void draw(const TPngImage& img) {
  TBitmap target(TPixelFormat::pf24bit, img.Width(), img.Height());
  target.Canvas().Draw(0, 0, img);
}

void roundTrip(const TPngImage& img) {
  TPngImage again;
  again.LoadFromBytes(img.SaveToBytes());
  check(again.Width() == img.Width() && again.Height() == img.Height());
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x) check(again.Pixel(x, y) == img.Pixel(x, y));
}
}  // namespace

static void runOne(const uint8_t* data, size_t size) {
  TMemoryStream stream;
  stream.Write(data, static_cast<int64_t>(size));
  stream.SetPosition(0);
  TPngImage img;
  try {
    img.LoadFromStream(stream);
  } catch (const Exception&) {
    check(img.Empty());  // a failed read leaves the picture as it was
    return;
  }
  check(stream.Position() <= stream.Size());
  // Small pictures only from here: the drawing and writing cost grows with the area.
  if (int64_t(img.Width()) * img.Height() > 256 * 256) return;
  draw(img);
  (void)img.TransparencyMode();
  if (img.Height() >= 2) (void)img.CopyRows(1, img.Height() - 1);
  roundTrip(img);
  TPngImage opaque = img;
  opaque.RemoveTransparency();
  draw(opaque);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
