#pragma once
// A button made of pictures: the image control with four state pictures (over, down, up,
// disabled), a state machine driven by the mouse and by enabling, and a frame animation.
//
// Any state picture may be a vertical strip of FramesCount blocks of the control's size: the first
// block is the first frame, every later block the XOR difference from the frame before it. A timer
// cuts the strips into frames (once per FramesCount) and shows the next frame of the current state
// on every tick; with FramesCount 1 a tick re-shows the current state's picture.
#include <cstdint>
#include <memory>
#include <vector>

#include "controls/Image.h"
#include "controls/Timer.h"
#include "graphics/Picture.h"

class TImgBtn : public TImage {
 public:
  using FrameList = std::vector<std::unique_ptr<TPicture>>;
  enum State { stDisabled = 0, stDown = 1, stOver = 2, stUp = 3 };

  TImgBtn();
  ~TImgBtn() override;

  // Shows the plain up (true) or disabled (false) picture and sets the state to match.
  void SetEnabled(bool enabled) override;

  uint32_t FramesCount() const { return framesCount_; }
  // Resets the frame index; 0 counts as 1 and keeps the frames; another value has every list cut
  // again at the next tick.
  void SetFramesCount(uint32_t count);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t ms);

  // The state pictures. The setters copy the picture and cut it into that state's frames; the
  // picture shown now does not change. Assigning into the objects directly leaves the frames
  // alone until the next rebuild.
  TPicture& OverPict() { return *overPict_; }
  void SetOverPict(const TPicture& picture);
  TPicture& DownPict() { return *downPict_; }
  void SetDownPict(const TPicture& picture);
  TPicture& UpPict() { return *upPict_; }
  void SetUpPict(const TPicture& picture);
  TPicture& DisPict() { return *disPict_; }
  void SetDisPict(const TPicture& picture);

  // The installed handlers: pointer entering and leaving the control, and the timer tick.
  void OnMouseEnter(TControl* sender);
  void OnMouseLeave(TControl* sender);
  void OnTimer(TTimer* sender);

  int State() const { return state_; }
  uint32_t FrameIndex() const { return frameIndex_; }
  bool Pressed() const { return pressed_; }
  bool FramesBuilt() const { return framesBuilt_; }
  const FrameList& OverFrames() const { return overFrames_; }
  const FrameList& DownFrames() const { return downFrames_; }
  const FrameList& UpFrames() const { return upFrames_; }
  const FrameList& DisFrames() const { return disFrames_; }
  TTimer& Timer() { return *timer_; }

 protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  // Rebuilds frames from picture (nullptr: just empties them).
  void preprocess(const TPicture* picture, FrameList& frames);

 private:
  // The frame at the current index of the state's list (wrapped round a list still cut for fewer
  // frames), else the state's plain picture.
  const TPicture& StatePicture(int state) const;
  void Show(const TPicture& picture) { Picture().Assign(picture); }

  std::unique_ptr<TPicture> overPict_;
  std::unique_ptr<TPicture> downPict_;
  std::unique_ptr<TPicture> upPict_;
  std::unique_ptr<TPicture> disPict_;
  bool pressed_ = false;
  bool enabled_ = true;
  bool framesBuilt_ = false;
  std::unique_ptr<TTimer> timer_;
  uint32_t framesCount_ = 1;
  uint32_t frameIndex_ = 0;
  uint32_t interval_ = 1000;
  FrameList overFrames_, downFrames_, upFrames_, disFrames_;
  int state_ = stUp;
};

namespace imgbtn {
// Puts the control on the component palette page "Custom" (for a designer; not used at run time).
void Register();
}  // namespace imgbtn
