#include "controls/ImgBtn.h"

#include "controls/Palette.h"
#include "framework/msgbox.h"

TImgBtn::TImgBtn()
    : overPict_(std::make_unique<TPicture>()),
      downPict_(std::make_unique<TPicture>()),
      upPict_(std::make_unique<TPicture>()),
      disPict_(std::make_unique<TPicture>()),
      timer_(std::make_unique<TTimer>()) {
  TGraphicControl::OnMouseEnter = [this](TControl* sender) { OnMouseEnter(sender); };
  TGraphicControl::OnMouseLeave = [this](TControl* sender) { OnMouseLeave(sender); };
  // The timer keeps its default interval (1000 ms, as Interval) until SetInterval runs.
  timer_->SetOnTimer([this](TTimer* sender) { OnTimer(sender); });
  timer_->SetEnabled(true);
}

TImgBtn::~TImgBtn() {
  timer_->SetEnabled(false);
  overFrames_.clear();
  downFrames_.clear();
  upFrames_.clear();
  disFrames_.clear();
}

void TImgBtn::SetEnabled(bool enabled) {
  if (enabled) {
    Show(*upPict_);
    state_ = stUp;
  } else {
    Show(*disPict_);
    state_ = stDisabled;
  }
  Invalidate();
  TImage::SetEnabled(enabled);
  enabled_ = enabled;
}

void TImgBtn::SetFramesCount(uint32_t count) {
  frameIndex_ = 0;
  if (count == 0) {
    framesCount_ = 1;
    return;
  }
  framesCount_ = count;
  framesBuilt_ = false;
}

void TImgBtn::SetInterval(uint32_t ms) {
  interval_ = ms;
  timer_->SetInterval(ms);
}

void TImgBtn::SetOverPict(const TPicture& picture) {
  overPict_->Assign(picture);
  preprocess(&picture, overFrames_);
}

void TImgBtn::SetDownPict(const TPicture& picture) {
  downPict_->Assign(picture);
  preprocess(&picture, downFrames_);
}

void TImgBtn::SetUpPict(const TPicture& picture) {
  upPict_->Assign(picture);
  preprocess(&picture, upFrames_);
}

void TImgBtn::SetDisPict(const TPicture& picture) {
  disPict_->Assign(picture);
  preprocess(&picture, disFrames_);
}

void TImgBtn::preprocess(const TPicture* picture, FrameList& frames) {
  frames.clear();
  if (!picture) return;
  const int w = Width(), h = Height();
  if (picture->Width() == w && picture->Height() == h) return;
  const TPngImage* strip = picture->Png();
  if (!strip) return;

  const int64_t stripHeight = int64_t(framesCount_) * h;
  if (strip->Width() == w && strip->Height() == stripHeight) {
    const TPngImage& source = *strip;
    TPngImage frame = source.CopyRows(0, h);
    frames.push_back(std::make_unique<TPicture>());
    frames.back()->SetGraphic(&frame);
    // Truecolour XORs the three colour bytes of each pixel; the one-byte layouts (grey, palette)
    // XOR their one stored sample. Either way exactly one row's bytes; alpha stays that of the
    // top block.
    const size_t rowBytes = size_t(w) * size_t(source.BytesPerPixel());
    for (uint32_t i = 1; i < framesCount_; ++i) {
      for (int y = 0; y < h; ++y) {
        uint8_t* out = frame.Scanline(y);
        const uint8_t* delta = source.Scanline(int(int64_t(i) * h + y));
        for (size_t k = 0; k < rowBytes; ++k) out[k] ^= delta[k];
      }
      frames.push_back(std::make_unique<TPicture>());
      frames.back()->SetGraphic(&frame);
    }
    return;
  }

  const std::string text = "Wymiarowości się nie zgadzają w \"" + Name() + "\".";
  const std::string caption = std::to_string(strip->Width()) + "x" +
                              std::to_string(strip->Height()) + "; " + std::to_string(w) + "x" +
                              std::to_string(stripHeight);
  showMessage(text, caption);
}

const TPicture& TImgBtn::StatePicture(int state) const {
  const FrameList* list = nullptr;
  const TPicture* plain = nullptr;
  switch (state) {
    case stDisabled:
      list = &disFrames_, plain = disPict_.get();
      break;
    case stDown:
      list = &downFrames_, plain = downPict_.get();
      break;
    case stOver:
      list = &overFrames_, plain = overPict_.get();
      break;
    default:
      list = &upFrames_, plain = upPict_.get();
      break;
  }
  if (list->empty()) return *plain;
  // A list still cut for a smaller count (its rebuild waits behind a dimension box) is shorter
  // than the index: it goes on cycling its own frames. Its plain picture is the whole strip, which
  // would size an auto-sized button to the strip and spoil the rebuild's comparison.
  return *(*list)[frameIndex_ % list->size()];
}

void TImgBtn::OnTimer(TTimer*) {
  if (!framesBuilt_) {
    // Set first: a tick arriving while a rebuild's message box is open must not rebuild again.
    framesBuilt_ = true;
    preprocess(overPict_.get(), overFrames_);
    preprocess(downPict_.get(), downFrames_);
    preprocess(upPict_.get(), upFrames_);
    preprocess(disPict_.get(), disFrames_);
  }
  Show(StatePicture(state_));
  frameIndex_ = (frameIndex_ + 1) % framesCount_;
}

void TImgBtn::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && enabled_) {
    Show(StatePicture(stDown));
    state_ = stDown;
    pressed_ = true;
  }
  TImage::MouseDown(button, shift, x, y);
}

void TImgBtn::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && enabled_) {
    Show(StatePicture(stUp));
    state_ = stUp;
  }
  pressed_ = false;
  TImage::MouseUp(button, shift, x, y);
}

void TImgBtn::OnMouseEnter(TControl*) {
  if (enabled_ && !pressed_) {
    Show(StatePicture(stOver));
    state_ = stOver;
  }
}

void TImgBtn::OnMouseLeave(TControl*) {
  if (enabled_ && !pressed_) {
    Show(StatePicture(stUp));
    state_ = stUp;
  }
}

namespace imgbtn {
void Register() { RegisterComponents("Custom", {"TImgBtn"}); }
}  // namespace imgbtn
