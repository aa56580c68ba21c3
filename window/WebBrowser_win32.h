#pragma once
// An embedded web page: the system's browser engine (CLSID_WebBrowser) in-place activated in a
// child window of a form, with its navigation events handed to the owner.
//
// When the engine cannot be created (for example under Wine without its browser add-on) the
// control stays an empty, hidden child window: Available() is false and no event ever arrives.
#include <exdisp.h>
#include <windows.h>

#include <functional>
#include <string>

class TWebBrowser {
 public:
  explicit TWebBrowser(HWND parent);
  virtual ~TWebBrowser();
  TWebBrowser(const TWebBrowser&) = delete;
  TWebBrowser& operator=(const TWebBrowser&) = delete;

  bool Available() const { return browser_ != nullptr; }
  HWND Handle() const { return window_; }

  void SetBounds(int left, int top, int width, int height);
  void SetVisible(bool visible);
  bool Visible() const;
  void BringToFront();
  // READYSTATE_* of the engine; READYSTATE_UNINITIALIZED without an engine.
  virtual int ReadyState() const;
  // The address of the page shown now (empty without an engine).
  virtual std::string LocationURL() const;
  // The sink the engine sends its DWebBrowserEvents2 to (not add-refed; lives as long as the
  // control). Events arrive through it exactly as the engine sends them, so a caller can also
  // drive them where no engine is installed.
  IDispatch* EventSink() const;
  [[nodiscard]] bool Navigate(const std::string& address);

  // Events, on the user-interface thread. frame is the event's frame dispatch interface.
  std::function<void(IDispatch* frame, const std::string& url)> OnDocumentComplete;
  std::function<void(IDispatch* frame, const std::string& url, int flags,
                     const std::string& targetFrame, bool& cancel)>
      OnBeforeNavigate2;
  std::function<void(IDispatch** newWindow, bool& cancel)> OnNewWindow2;

 private:
  class Site;
  HWND window_ = nullptr;  // the control's own child window, hosting the engine
  Site* site_ = nullptr;
  IOleObject* ole_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  IConnectionPoint* events_ = nullptr;
  DWORD cookie_ = 0;
};
