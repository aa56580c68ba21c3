#pragma once
// The stored layout of the launcher's form: window properties and its controls in control order
// (the order in which the form paints them and walks them). Both window instances are built from
// it. Pictures are named by resource: RCDATA PNGs carried by the executable beside the layout.
#include <cstddef>
#include <cstdint>
#include <span>

enum class ControlKind { Image, ProgressBar, ImageButton, Label, Panel };
enum class TextAlignment { Left, Right, Center };

struct LayoutFont {
  const char* face = "Tahoma";
  int height = 11;            // character height in pixels
  uint32_t color = 0x000000;  // 0x00BBGGRR
  bool bold = false;
  bool clearType = false;
  bool ansiCharset = false;  // ANSI character set; otherwise the default one
};

struct ControlLayout {
  const char* name = "";
  ControlKind kind = ControlKind::Image;
  int left = 0, top = 0, width = 0, height = 0;
  int tag = 0;
  bool visible = true;
  bool enabled = true;
  const char* onClick = nullptr;  // name of the form's click handler, or none
  bool autoSize = false;          // images and image buttons take the size of their picture

  // Image buttons: resource names of the state pictures (nullptr: empty picture).
  const char* picture = nullptr;
  const char* overPict = nullptr;
  const char* downPict = nullptr;
  const char* upPict = nullptr;
  const char* disPict = nullptr;
  unsigned framesCount = 1;
  unsigned interval = 1000;

  // Progress bars.
  const char* barBackground = nullptr;
  const char* bar = nullptr;
  const char* decoration = nullptr;
  const char* peak = nullptr;
  int64_t max = 100;
  int peakOffsetX = 0;

  // Labels and the panel.
  const char* caption = "";
  TextAlignment alignment = TextAlignment::Left;
  const LayoutFont* font = nullptr;  // nullptr: the form's font
  bool transparent = false;
};

struct FormLayout {
  const char* caption;
  int clientWidth, clientHeight;
  bool borderless;
  bool centred;
  bool visible;
  bool doubleBuffered;
  bool scaled;  // scaled to the screen's pixel density
  LayoutFont font;
  std::span<const ControlLayout> controls;

  // The control of that name, or nullptr.
  const ControlLayout* find(const char* name) const;
};

// The launcher's form.
const FormLayout& mainFormLayout();

// Each label's caption is mirrored in a hidden child window of the foreground form whose control
// id is this base + the label's position in the layout, so other programs can read it.
constexpr int kLabelMirrorIdBase = 1000;
