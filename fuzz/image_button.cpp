// The image button's drawing path: state pictures of every layout, exact frame strips and near
// misses, PNG and non-PNG pictures, any frame count, timer ticks, mouse and enabling in any order,
// on a parent surface that paints what the button shows.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "controls/GraphicControl.h"
#include "controls/ImgBtn.h"
#include "framework/msgbox.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_pictures.h"
#include "graphics/Bitmap.h"
#include "graphics/Picture.h"

namespace {
using fuzzentry::check;

// Mostly the control's size or a strip of FramesCount blocks, sometimes off by a little, sometimes
// a bitmap (not a PNG) or nothing.
TPicture statePicture(TImgBtn& btn, FuzzedDataProvider& in) {
  TPicture p;
  const int w = btn.Width(), h = btn.Height();
  const int frames = int(btn.FramesCount());
  int pw = w, ph = h;
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      break;
    case 1:
      ph = frames * h;
      break;
    case 2:
      ph = frames * h + in.ConsumeIntegralInRange<int>(-1, 1);
      pw += in.ConsumeIntegralInRange<int>(-1, 1);
      break;
    case 3: {
      TBitmap bmp(TPixelFormat::pf32bit, w, h);
      p.SetGraphic(&bmp);
      return p;
    }
    default:
      return p;
  }
  if (pw <= 0 || ph <= 0 || int64_t(pw) * ph > 64 * 64 * 8) return p;
  const TPngImage img = fuzzpictures::picture(in, pw, ph);
  p.SetGraphic(&img);
  return p;
}

void step(TImgBtn& btn, FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 12)) {
    case 0:
      btn.SetOverPict(statePicture(btn, in));
      break;
    case 1:
      btn.SetDownPict(statePicture(btn, in));
      break;
    case 2:
      btn.SetUpPict(statePicture(btn, in));
      break;
    case 3:
      btn.SetDisPict(statePicture(btn, in));
      break;
    case 4:
      btn.UpPict() = statePicture(btn, in);
      break;  // as the window loads a language
    case 5:
      btn.SetFramesCount(in.ConsumeIntegralInRange<uint32_t>(0, 8));
      break;
    case 6:
      btn.OnTimer(&btn.Timer());
      break;
    case 7: {
      const auto button = TMouseButton(in.ConsumeIntegralInRange<int>(0, 2));
      const int x = in.ConsumeIntegralInRange<int>(-5, 70),
                y = in.ConsumeIntegralInRange<int>(-5, 70);
      if (in.ConsumeBool())
        btn.MouseDownMessage(button, in.ConsumeIntegral<uint8_t>(), x, y);
      else
        btn.MouseUpMessage(button, in.ConsumeIntegral<uint8_t>(), x, y);
      break;
    }
    case 8:
      btn.MouseEnterMessage();
      break;
    case 9:
      btn.MouseLeaveMessage();
      break;
    case 10:
      btn.SetEnabled(in.ConsumeBool());
      break;
    case 11:
      btn.SetAutoSize(in.ConsumeBool());
      break;
    default:
      btn.SetBounds(in.ConsumeIntegralInRange<int>(-10, 40),
                    in.ConsumeIntegralInRange<int>(-10, 40), in.ConsumeIntegralInRange<int>(1, 48),
                    in.ConsumeIntegralInRange<int>(1, 48));
      break;
  }
  check(btn.FramesCount() >= 1 && btn.FrameIndex() < btn.FramesCount());
}
}  // namespace

static void runOne(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  TBitmapSurface parent(80, 80);
  TImgBtn btn;
  btn.Timer().SetEnabled(false);  // ticks come from the input, not from a clock
  parent.Insert(btn);
  btn.SetBounds(0, 0, in.ConsumeIntegralInRange<int>(1, 48), in.ConsumeIntegralInRange<int>(1, 48));
  btn.SetFramesCount(in.ConsumeIntegralInRange<uint32_t>(0, 8));
  for (int i = 0; i < 32 && in.remaining_bytes() > 0; ++i) step(btn, in);
  parent.PaintAll();
  msgbox::clearRecorded();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
