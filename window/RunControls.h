#pragma once
// The window's side of an update run: its status, size and speed lines, its two bars and its two
// buttons behind RunView, and whom to tell when the run has ended.
#include <functional>

#include "Units/RunView.h"
#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "framework/control.h"

class ControlsRunView : public RunView {
 public:
  // The window's controls; they outlive every run.
  struct Controls {
    TLabel* statusLabel = nullptr;
    TLabel* downloadLabel = nullptr;
    TLabel* speedLabel = nullptr;
    TALProgressBar* fileBar = nullptr;
    TALProgressBar* totalBar = nullptr;
    TImgBtn* startButton = nullptr;
    TImgBtn* checkButton = nullptr;
  };

  // owner: the window the run's boxes belong to (a native handle).
  ControlsRunView(Controls controls, void* owner, std::function<void(const RunEnd&)> onEnded)
      : controls_(controls), owner_(owner), onEnded_(std::move(onEnded)) {}

  void showFields(const Fields& pending) override;
  void showStatusTag(int tag) override;
  void showButtons(bool enabled) override;
  void showLabels(bool visible) override;
  void runEnded(const RunEnd& result) override;
  void showBox(const MessageRecord& box) override;
  int64_t totalBarMax() const override;

 private:
  Controls controls_;
  void* owner_;
  std::function<void(const RunEnd&)> onEnded_;
};
