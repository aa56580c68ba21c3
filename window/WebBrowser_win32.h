#pragma once
// An embedded web page: the system's browser engine (CLSID_WebBrowser) in-place activated in a
// window of its own that the form owns and that lies over the form, placed in the form's client
// coordinates, with its navigation events handed to the owner. Not a child window: a child takes
// the form's colour key, and the page's white would show what is behind and let clicks through.
//
// When the engine cannot be created (for example under Wine without its browser add-on) the
// control stays an empty, hidden child window: Available() is false and no event ever arrives.
#include <exdisp.h>
#include <windows.h>

#include <functional>
#include <string>

// The engine renders in the newest mode the system has (it would otherwise emulate a browser of
// 2006) for executables of this name, for the current user; true when the setting is in place.
bool registerBrowserEmulation(const std::string& exeName);

class TWebBrowser {
 public:
  explicit TWebBrowser(HWND owner);
  virtual ~TWebBrowser();
  TWebBrowser(const TWebBrowser&) = delete;
  TWebBrowser& operator=(const TWebBrowser&) = delete;

  bool Available() const { return browser_ != nullptr; }
  HWND Handle() const { return window_; }

  // In the owner's client coordinates; again whenever the owner moved.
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
  // A page asks for a new window showing url (after NewWindow2, unless that cancelled it).
  std::function<void(const std::string& url, bool& cancel)> OnNewWindow3;
  // A navigation failed (no connection, a server's error status): the engine shows its own error
  // page next, which must not pass for the page.
  std::function<void(IDispatch* frame, const std::string& url, int status)> OnNavigateError;
  // Whether an event's frame is the page itself rather than a frame inside it.
  virtual bool IsTopFrame(IDispatch* frame) const;

 private:
  class Site;
  HWND owner_ = nullptr;
  HWND window_ = nullptr;  // the control's own window, hosting the engine
  Site* site_ = nullptr;
  IOleObject* ole_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  IConnectionPoint* events_ = nullptr;
  DWORD cookie_ = 0;
};
