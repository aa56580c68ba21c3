// The progress bar's drawing path: pictures of every layout and size, any 64-bit Min, Max and
// Position, any offsets and direction, on a parent surface as the window places it. Each step
// changes one property and repaints, as the engine's updates do.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "controls/ALProgressBar.h"
#include "controls/GraphicControl.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_pictures.h"

namespace {
using fuzzentry::check;

int64_t anyValue(FuzzedDataProvider& in) {
  // Small values reach the peak and the fill edges; the extremes the 64-bit arithmetic.
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(-3, 300)
                          : in.ConsumeIntegral<int64_t>();
}

void step(TALProgressBar& bar, FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 10)) {
    case 0:
      bar.SetBackground(fuzzpictures::anyPicture(in, 64));
      break;
    case 1:
      bar.SetBar(fuzzpictures::anyPicture(in, 64));
      break;
    case 2:
      bar.SetPeak(fuzzpictures::anyPicture(in, 32));
      break;
    case 3:
      bar.SetDecoration(fuzzpictures::anyPicture(in, 64));
      break;
    case 4:
      bar.SetMin(anyValue(in));
      break;
    case 5:
      bar.SetMax(anyValue(in));
      break;
    case 6:
      bar.SetPosition(anyValue(in));
      break;
    case 7:
      bar.SetPeakX(in.ConsumeIntegral<int32_t>());
      bar.SetPeakY(in.ConsumeIntegralInRange<int32_t>(-40, 40));
      break;
    case 8:
      bar.SetDecorX(in.ConsumeIntegral<int32_t>());
      bar.SetDecorY(in.ConsumeIntegral<int32_t>());
      break;
    case 9:
      bar.SetProgressDirection(TProgressDirection(in.ConsumeIntegralInRange<int>(0, 3)));
      break;
    default:
      bar.SetBounds(in.ConsumeIntegralInRange<int>(-20, 80),
                    in.ConsumeIntegralInRange<int>(-20, 80), in.ConsumeIntegralInRange<int>(0, 80),
                    in.ConsumeIntegralInRange<int>(0, 40));
      break;
  }
  // A control outside the surface is not repainted by it; its own repaint always composes a frame.
  bar.Repaint();
  check(bar.Frame().Width() == bar.Width() && bar.Frame().Height() == bar.Height());
}
}  // namespace

static void runOne(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  TBitmapSurface parent(96, 48);
  TALProgressBar bar;
  parent.Insert(bar);
  bar.SetBounds(in.ConsumeIntegralInRange<int>(-10, 60), in.ConsumeIntegralInRange<int>(-10, 30),
                in.ConsumeIntegralInRange<int>(0, 80), in.ConsumeIntegralInRange<int>(0, 40));
  for (int i = 0; i < 24 && in.remaining_bytes() > 0; ++i) step(bar, in);
  parent.PaintAll();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
