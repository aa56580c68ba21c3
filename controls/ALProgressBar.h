#pragma once
// Picture-based progress bar. (Engine-facing face; the painting comes with the skinned controls.)
#include <cstdint>

#include "framework/control.h"

class TALProgressBar : public TControl {
public:
  int64_t Position() const { return position_; }
  int64_t Max() const { return max_; }
  int64_t Min() const { return min_; }
  void SetPosition(int64_t v) { position_ = v; Invalidate(); }
  void SetMax(int64_t v) { max_ = v; Invalidate(); }
  void SetMin(int64_t v) { min_ = v; Invalidate(); }

private:
  int64_t position_ = 0, min_ = 0, max_ = 100;
};
