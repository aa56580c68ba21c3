// The form framework on a real window: controls from the stored layout, clicks routed to the
// layout's handlers, paint order with the system's text, and at-once repaints of the bars.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "window/Form_win32.h"

namespace {

class RecordingForm : public TForm {
 public:
  RecordingForm() : TForm(mainFormLayout()) {}
  std::vector<std::string> clicks;

 protected:
  std::function<void(TControl*)> ClickHandler(const std::string& name) override {
    return [this, name](TControl*) { clicks.push_back(name); };
  }
};

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

TEST(Form, BuildsTheLayoutsControlsInOrder) {
  RecordingForm form;
  form.Create(nullptr, true);
  ASSERT_NE(form.Handle(), nullptr);
  const auto& layout = mainFormLayout().controls;
  ASSERT_EQ(form.ControlList().size(), layout.size());
  for (size_t i = 0; i < layout.size(); ++i) {
    const TControl* c = form.ControlList()[i];
    SCOPED_TRACE(layout[i].name);
    EXPECT_EQ(c->Name(), layout[i].name);
    EXPECT_EQ(c->Tag(), layout[i].tag);
    EXPECT_EQ(c->Visible(), layout[i].visible);
    EXPECT_EQ(c->Left(), layout[i].left);
    EXPECT_EQ(c->Top(), layout[i].top);
  }
  // Pictures stored with the layout size their buttons; the bars keep their settings.
  auto* close = form.Find<TImgBtn>("CloseBtn");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->Width(), 38);
  EXPECT_FALSE(close->OverPict().Empty());
  auto* start = form.Find<TImgBtn>("StartBtn");
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->Enabled());
  EXPECT_EQ(start->FramesCount(), 60u);
  EXPECT_EQ(start->Interval(), 30u);
  auto* bar = form.Find<TALProgressBar>("file_progress");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->Max(), 100);
  EXPECT_EQ(bar->PeakOffsetX(), -1);
  EXPECT_EQ(bar->Width(), 495);
  auto* status = form.Find<TFormLabel>("lblStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Caption(), "Loading...");
  EXPECT_EQ(form.Find<TFormLabel>("downloadStatus")->Alignment(), TextAlignment::Right);
  auto* panel = form.Find<TPanel>("Panel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Caption(), "Panel1");
  RECT r{};
  GetClientRect(form.Handle(), &r);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 600);
}

TEST(Form, MousePressAndReleaseClickOnlyEnabledButtonsUnderThePointer) {
  RecordingForm form;
  form.Create(nullptr, true);
  pump();
  const struct {
    const char* what;
    POINT down, up;
    const char* click;  // nullptr: no click
  } cases[] = {
      {"close", {740, 100}, {741, 101}, "CloseBtnClick"},
      {"website", {300, 240}, {300, 240}, "WebsiteBtnClick"},
      {"release outside the button", {300, 240}, {100, 500}, nullptr},
      {"disabled start", {440, 426}, {440, 426}, nullptr},
      {"hidden control button", {480, 30}, {480, 30}, nullptr},
      {"a label", {300, 328}, {300, 328}, nullptr},
  };
  for (const auto& c : cases) {
    form.clicks.clear();
    SendMessageW(form.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(c.down.x, c.down.y));
    SendMessageW(form.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.down.x, c.down.y));
    SendMessageW(form.Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(c.up.x, c.up.y));
    SendMessageW(form.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(c.up.x, c.up.y));
    if (c.click) {
      EXPECT_EQ(form.clicks, std::vector<std::string>{c.click}) << c.what;
    } else {
      EXPECT_TRUE(form.clicks.empty()) << c.what;
    }
  }
  // A right press does not click.
  form.clicks.clear();
  SendMessageW(form.Handle(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(740, 100));
  SendMessageW(form.Handle(), WM_RBUTTONUP, 0, MAKELPARAM(740, 100));
  EXPECT_TRUE(form.clicks.empty());
}

TEST(Form, ProgressBarShowsANewPositionWithoutWaitingForTheMessageLoop) {
  RecordingForm form;
  form.Create(nullptr, true);
  pump();
  auto* bar = form.Find<TALProgressBar>("total_progress");
  ASSERT_NE(bar, nullptr);
  HDC dc = GetDC(form.Handle());
  const int x = 166 + 400, y = 359 + 11;  // far right of the bar's middle row
  bar->SetPosition(0);
  const COLORREF empty = GetPixel(dc, x, y);
  bar->SetPosition(100);  // no message is handled between the setter and the read
  const COLORREF full = GetPixel(dc, x, y);
  ReleaseDC(form.Handle(), dc);
  // The bar picture's pixel there, through the decoration, is what shows now.
  const TRgba want = bar->Frame().Pixel(400, 11);
  EXPECT_NE(empty, full);
  EXPECT_EQ(GetRValue(full), want.r);
  EXPECT_EQ(GetGValue(full), want.g);
  EXPECT_EQ(GetBValue(full), want.b);
}

TEST(Form, LabelsDrawTheirCaptionInTheirColourOverTheControlsBeneath) {
  RecordingForm form;
  form.Create(nullptr, true);
  auto* label = form.Find<TFormLabel>("lblStatus");
  auto* bar = form.Find<TALProgressBar>("file_progress");
  ASSERT_TRUE(label && bar);
  label->SetCaption("WWWWWWWWWWWWWWWWWWWWWWWW");
  form.Color = clBlack;  // text shows against it
  TDibCanvas canvas;
  ASSERT_TRUE(canvas.Resize(800, 600));
  form.PaintArea(canvas, {0, 0, 800, 600});
  GdiFlush();
  auto pixel = [&](int x, int y) {
    const uint8_t* p = canvas.Bits() + canvas.Stride() * size_t(y) + size_t(x) * 4;
    return RGB(p[2], p[1], p[0]);
  };
  // Text pixels in the label's colour (grey 212) above the bar; the bar beneath keeps its own
  // picture where no glyph is.
  int textPixels = 0;
  for (int y = 322; y < 334; ++y) {
    for (int x = 242; x < 661; ++x) {
      const COLORREF c = pixel(x, y);
      if (GetRValue(c) == 212 && GetGValue(c) == 212 && GetBValue(c) == 212) {
        ++textPixels;
      }
    }
  }
  EXPECT_GT(textPixels, 50);
  const TRgba barPixel = bar->Frame().Pixel(480, 20);  // below the text line, right end
  EXPECT_EQ(pixel(166 + 480, 334 + 20), RGB(barPixel.r, barPixel.g, barPixel.b));
  // A right-aligned label ends its text at its right edge.
  auto* size = form.Find<TFormLabel>("downloadStatus");
  size->SetCaption("12.0 MB / 40.0 MB");
  form.PaintArea(canvas, {0, 0, 800, 600});
  GdiFlush();
  int rightmost = -1;
  for (int y = 383; y < 395; ++y) {  // below the total bar
    for (int x = 461; x < 661; ++x) {
      if (GetRValue(pixel(x, y)) > 100) rightmost = std::max(rightmost, x);
    }
  }
  EXPECT_GE(rightmost, 650);
}

TEST(Form, FreeingControlsEmptiesTheForm) {
  RecordingForm form;
  form.Create(nullptr, true);
  form.FreeControls();
  EXPECT_TRUE(form.ControlList().empty());
  EXPECT_TRUE(form.Controls().empty());  // label views too
  EXPECT_EQ(form.FindControl("CloseBtn"), nullptr);
  pump();  // painting an empty form is fine
}

}  // namespace
