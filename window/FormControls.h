#pragma once
// The form's own text controls, both windowless: the label (a caption in a font, on a transparent
// or filled background) and the panel (a filled rectangle with a centred caption). On Windows the
// text is drawn by the system's text output; elsewhere only the fills are drawn.
#include <string>

#include "controls/GraphicControl.h"
#include "framework/control.h"
#include "window/Layout.h"

// The label is the engine's TLabel (captions and visibility are set through it); the form paints
// it through a view in its paint order.
class TFormLabel : public TLabel {
 public:
  TextAlignment Alignment() const { return alignment_; }
  void SetAlignment(TextAlignment a) {
    alignment_ = a;
    Invalidate();
  }
  // The font; its face name is the label's FontName.
  const LayoutFont& Font() const { return font_; }
  void SetFont(const LayoutFont& f) {
    font_ = f;
    SetFontName(f.face ? f.face : "");
  }
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool t) {
    transparent_ = t;
    Invalidate();
  }
  TColor Color() const { return color_; }  // the background when not transparent

 private:
  TextAlignment alignment_ = TextAlignment::Left;
  LayoutFont font_;
  bool transparent_ = false;
  TColor color_ = 0xF0F0F0;
};

// Paints a TFormLabel in the form's paint order, following its bounds and visibility.
class TLabelView : public TGraphicControl {
 public:
  explicit TLabelView(TFormLabel& label) : label_(label) {}
  TFormLabel& Label() const { return label_; }
  // Takes the label's bounds and visibility and repaints.
  void Follow();

 protected:
  void Paint(TCanvas& canvas) override;

 private:
  TFormLabel& label_;
};

class TPanel : public TGraphicControl {
 public:
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string c) {
    caption_ = std::move(c);
    Invalidate();
  }
  const LayoutFont& Font() const { return font_; }
  void SetFont(const LayoutFont& f) { font_ = f; }
  TColor Color() const { return color_; }

 protected:
  void Paint(TCanvas& canvas) override;

 private:
  std::string caption_;
  LayoutFont font_;
  TColor color_ = 0xF0F0F0;  // the system's face colour
};
