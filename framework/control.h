#pragma once
// The portable faces of controls: what the engine and the window logic touch. Pixel work lives in
// the controls themselves; a window backend (Windows) attaches a repaint hook.
#include <cstdint>
#include <functional>
#include <string>

struct TRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class TControl {
 public:
  virtual ~TControl() = default;
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v) {
    visible_ = v;
    Invalidate();
  }
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool e) {
    enabled_ = e;
    Invalidate();
  }
  int Tag() const { return tag_; }
  void SetTag(int t) { tag_ = t; }
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  virtual void SetBounds(int l, int t, int w, int h) {
    left_ = l;
    top_ = t;
    width_ = w;
    height_ = h;
    Invalidate();
  }
  TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  const std::string& Name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  // Called when the control's look changed; the window backend repaints its rectangle.
  std::function<void(TControl&)> onInvalidate;
  void Invalidate() {
    if (onInvalidate) onInvalidate(*this);
  }

 private:
  bool visible_ = true, enabled_ = true;
  int tag_ = 0, left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::string name_;
};

class TLabel : public TControl {
 public:
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string c) {
    caption_ = std::move(c);
    Invalidate();
  }
  const std::string& FontName() const { return fontName_; }
  void SetFontName(std::string f) {
    fontName_ = std::move(f);
    Invalidate();
  }

 private:
  std::string caption_;
  std::string fontName_;
};
