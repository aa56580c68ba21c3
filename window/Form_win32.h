#pragma once
// A top-level form: one window built from a stored layout, holding windowless controls that it
// paints double-buffered in control order and feeds with mouse input.
//
// Life of a form (see TApplication::CreateForm): construct the object, then Create() makes the
// window (hidden), the controls of the layout with their pictures and click handlers, runs the
// creation step FormCreate (an exception leaving it is shown with the application's standard
// report and the rest of the step is skipped) and shows the window when the layout says visible.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/GraphicControl.h"
#include "controls/MouseRouter.h"
#include "framework/gdi_win32.h"
#include "graphics/PngImage.h"
#include "window/DibCanvas_win32.h"
#include "window/FormControls.h"
#include "window/Layout.h"

// The window class of the launcher's forms (a second launcher looks for them).
extern const wchar_t kFormClass[];

class TForm : public TControlSurface {
 public:
  explicit TForm(const FormLayout& layout);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  // Makes the window (owned by owner when given), the controls, runs FormCreate, shows the form.
  void Create(HWND owner, bool appWindow);

  HWND Handle() const { return handle_; }
  const FormLayout& Layout() const { return layout_; }

  // The layout's controls in control order (label views and other helpers are not listed).
  const std::vector<TControl*>& ControlList() const { return order_; }
  TControl* FindControl(const std::string& name) const;
  template <class T>
  T* Find(const std::string& name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  // Frees every control of the form, from the last to the first.
  void FreeControls();
  // Paints the control first, under all others.
  void SendToBack(TControl* control);

  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  void SetClientSize(int width, int height);
  // The window's screen rectangle.
  RECT BoundsRect() const;
  bool Enabled() const { return handle_ && IsWindowEnabled(handle_); }

  // The white-keyed look: the window becomes layered and every pixel of colour `color` is
  // invisible and lets the mouse through.
  void SetTransparentColor(TColor color);
  // Sets the window region (SetWindowRgn with redrawing; the system takes the region).
  void SetRegion(gdi::Region region);

  void Show();
  // Closing the application's main form ends the message loop (the forms are freed afterwards).
  void Close();
  void Invalidate();

  // TControlSurface: the window's client area.
  void WithCanvas(const std::function<void(TCanvas&)>& draw) override;
  void InvalidateRect(const TRect& r) override;

  // Loads a picture stored with the layout (an RCDATA PNG of that name).
  static void LoadLayoutPicture(const char* name, TPngImage& into);

 protected:
  // The creation step; runs once the window and its controls exist.
  virtual void FormCreate() {}
  // The click handler of that name from the layout; empty when the form has none.
  virtual std::function<void(TControl*)> ClickHandler(const std::string& name);
  // Messages before the framework's own handling: return true when handled (result set).
  virtual bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // The framework's own handling of a message.
  LRESULT DefaultHandler(UINT msg, WPARAM wp, LPARAM lp);

 private:
  static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  void BuildControls();
  std::unique_ptr<TControl> MakeLabel(const ControlLayout& c, const LayoutFont& font);
  // Names the control, puts it on the form with its click handler, visibility and enabled state.
  void AddControl(const ControlLayout& c, std::unique_ptr<TControl> control);
  void Paint();
  void MouseButton(TMouseButton button, bool down, WPARAM wp, LPARAM lp, bool second = false);
  void MouseMove(LPARAM lp);

  const FormLayout& layout_;
  HWND handle_ = nullptr;
  int clientWidth_ = 0, clientHeight_ = 0;
  std::vector<std::unique_ptr<TControl>> owned_;    // layout controls, in control order
  std::vector<std::unique_ptr<TLabelView>> views_;  // painters of the labels
  std::vector<TControl*> order_;
  TDibCanvas buffer_;
  TMouseRouter mouse_{*this};
  bool trackingLeave_ = false;
  gdi::Region regionCopy_;  // what the window region covers, for painting outside it
  bool colorKeyed_ = false;
  bool shownOnce_ = false;
  bool minimized_ = false;
};
