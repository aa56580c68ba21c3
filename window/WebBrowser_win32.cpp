/*
 * Hosts the system's browser engine in a popup window and passes its navigation events on to
 * callbacks. The TWebBrowser constructor makes the window, then the Site, then the engine. The
 * engine calls back into the Site for its window, frame and display options, and into the Site's
 * Invoke for events. Invoke unpacks the event arguments and calls the owner's std::function
 * members. Engine and control share the Site by reference count, so it can outlive the control.
 * Its detached flag, set first in the destructor, stops it from touching the owner after that.
 */
#include "window/WebBrowser_win32.h"

#include <exdispid.h>
#include <mshtmhst.h>
#include <ocidl.h>
#include <oleidl.h>

#include <atomic>

#include "framework/application.h"
#include "framework/osfile.h"
#include "framework/win32_util.h"

namespace {

const wchar_t kHostClass[] = L"OrvWebPaneHost";

// The static local runs the registration once per process, however many panes are made. The result
// is not acted on here: without the class, CreateWindowExW returns null and the constructor stops
// there.
void registerHostClass() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kHostClass;
    // A class background given as a system colour is the colour's index plus one, so that index 0
    // is not taken for a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
}

// The length comes from the BSTR's own prefix, so embedded zeros do not cut the text short. A null
// BSTR is a valid empty string. The caller still owns s.
std::string fromBstr(BSTR s) { return s ? win32::narrow(s, SysStringLen(s)) : std::string(); }

// The text of an event argument that is a string, given by value or by reference.
std::string variantText(const VARIANT& v) {
  const VARIANT* p = &v;
  // Unwraps one level: an argument may be a reference to another VARIANT that holds the string.
  // Anything that is not a string in the end gives an empty text.
  if (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
  if (p->vt == VT_BSTR) return fromBstr(p->bstrVal);
  if (p->vt == (VT_BYREF | VT_BSTR) && p->pbstrVal) return fromBstr(*p->pbstrVal);
  return {};
}

// Unwraps like variantText. Other types give 0, so a caller cannot tell a missing number from a
// real zero.
int variantInt(const VARIANT& v) {
  const VARIANT* p = &v;
  if (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
  if (p->vt == VT_I4) return p->lVal;
  if (p->vt == (VT_BYREF | VT_I4) && p->plVal) return *p->plVal;
  return 0;
}

// The pointer is borrowed from the event's arguments: it is not add-refed, so a handler that keeps
// it beyond the event must add its own reference.
IDispatch* variantDispatch(const VARIANT& v) {
  if (v.vt == VT_DISPATCH) return v.pdispVal;
  if (v.vt == (VT_BYREF | VT_DISPATCH) && v.ppdispVal) return *v.ppdispVal;
  return nullptr;
}

// The engine's newest document mode (edge mode of its last version).
constexpr DWORD kNewestDocumentMode = 11001;

// How the pane's page is framed: no 3-D border, the system's visual style. Not scaled with the
// DPI: the pane keeps the skin's pixel size, and the page the skin's scale.
constexpr DWORD kPaneHostFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_THEME;

}  // namespace

bool registerBrowserEmulation(const std::string& exeName) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\"
                      L"FEATURE_BROWSER_EMULATION",
                      0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring name = win32::wide(exeName);
  DWORD mode = 0, size = sizeof mode, type = 0;
  // A value of another type, or one too long for the four bytes of mode, counts as not set and is
  // overwritten below. When the right value is already there, nothing is written.
  bool set = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&mode),
                              &size) == ERROR_SUCCESS &&
             type == REG_DWORD && mode == kNewestDocumentMode;
  if (!set) {
    mode = kNewestDocumentMode;
    set = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode),
                         sizeof mode) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return set;
}

// The engine's container: client site, in-place site and frame, and the event sink.
class TWebBrowser::Site : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDocHostUIHandler,
                          public IDispatch {
 public:
  // The count starts at 1, which is the control's own reference; ~TWebBrowser gives it back with
  // Release.
  Site(TWebBrowser& owner) : owner_(owner) {}
  void Detach() { detached_ = true; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Each cast picks the base whose vtable the caller expects; returning plain this would hand
    // out the wrong one for all but the first base. IUnknown has to come from the same base each
    // time, because COM compares objects by that pointer.
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (riid == IID_IDocHostUIHandler) {
      *out = static_cast<IDocHostUIHandler*>(this);
    } else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
      *out = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  // Out pointers are set to null even on failure, as COM callers expect; the other refusing
  // methods here do the same.
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override {
    if (m) *m = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override {
    if (c) *c = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (shared by the in-place site and the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* w) override {
    if (!w) return E_POINTER;
    *w = nullptr;
    if (detached_) return E_UNEXPECTED;
    *w = owner_.window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override {
    return detached_ ? E_UNEXPECTED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT pos, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override {
    if (frame) *frame = nullptr;
    if (doc) *doc = nullptr;
    // The engine may still hold the site after the control is gone: nothing of it is read then.
    if (detached_) return E_UNEXPECTED;
    if (frame) {
      *frame = static_cast<IOleInPlaceFrame*>(this);
      // The frame is handed out as a new reference, which the engine releases. Without this the
      // Site would be deleted too early.
      AddRef();
    }
    // Position and clip are both the whole client area of the host window, so the page fills it.
    // While the constructor runs that area is still empty; SetBounds gives the real size later.
    RECT r{};
    GetClientRect(owner_.window_, &r);
    if (pos) *pos = r;
    if (clip) *clip = r;
    if (info) {
      info->fMDIApp = FALSE;
      // The frame window reported is the form that owns the pane, not the pane's host window.
      info->hwndFrame = owner_.owner_;
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  // The engine asks for a new rectangle and gets it as asked: the same rectangle goes back as
  // position and clip.
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT r) override {
    if (detached_) return E_UNEXPECTED;
    IOleInPlaceObject* inplace = nullptr;
    if (owner_.ole_ && r &&
        SUCCEEDED(owner_.ole_->QueryInterface(IID_IOleInPlaceObject,
                                              reinterpret_cast<void**>(&inplace)))) {
      inplace->SetObjectRects(r, r);
      inplace->Release();
    }
    return S_OK;
  }

  // IOleInPlaceUIWindow / IOleInPlaceFrame: no menus, tool space or accelerators of our own.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
    return INPLACE_E_NOTOOLSPACE;
  }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE says the key was not handled here, so the engine goes on to process it itself.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDocHostUIHandler: the pane is part of the window, not a browser: no border, no context
  // menu (its "View source", "Print" and "Properties" lead out of the launcher), the system's
  // visual style, and the engine's own UI otherwise. EnableModeless is the frame's above.
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    return S_OK;  // shown by the host: that is, none
  }
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
    if (!info) return E_POINTER;
    info->cbSize = sizeof *info;
    info->dwFlags = kPaneHostFlags;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    info->pchHostCss = nullptr;
    info->pchHostNS = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                   IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override {
    return S_FALSE;
  }
  // A null key with S_FALSE leaves the engine on its default registry settings.
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key) *key = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override {
    if (target) *target = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override {
    if (external) *external = nullptr;  // a page's script reaches nothing of the launcher
    return S_FALSE;
  }
  // S_FALSE means the address was not changed, so the engine goes on with its own.
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }

  // IDispatch: DWebBrowserEvents2
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    // Events that come after Detach are answered with success and dropped, because the owner's
    // callbacks may already be destroyed.
    if (detached_ || !params) return S_OK;
    try {
      Dispatch(id, params->rgvarg, params->cArgs);
    } catch (const std::exception& e) {  // nothing may leave a COM call
      app::showException(e.what());
    } catch (...) {
      app::showException("");
    }
    return S_OK;
  }

 private:
  // Arguments arrive last first.
  void Dispatch(DISPID id, const VARIANT* a, UINT n) {
    switch (id) {
      case DISPID_DOCUMENTCOMPLETE:
        // The event is declared as (frame, url), so with the order reversed a[1] is the frame and
        // a[0] the url. The count is checked before any index is used, here and in the cases
        // below.
        if (n >= 2 && owner_.OnDocumentComplete) {
          owner_.OnDocumentComplete(variantDispatch(a[1]), variantText(a[0]));
        }
        break;
      case DISPID_BEFORENAVIGATE2:
        // Seven arguments, reversed: frame is a[6], url a[5], flags a[4], target frame a[3], post
        // data a[2], headers a[1] and cancel a[0]. Post data and headers are not passed on.
        if (n >= 7 && a[0].vt == (VT_BYREF | VT_BOOL) && owner_.OnBeforeNavigate2) {
          // The handler starts from the engine's current answer, so one that leaves cancel alone
          // changes nothing. The result is written back as VARIANT_TRUE, which is -1 and not 1.
          bool cancel = *a[0].pboolVal != VARIANT_FALSE;
          owner_.OnBeforeNavigate2(variantDispatch(a[6]), variantText(a[5]), variantInt(a[4]),
                                   variantText(a[3]), cancel);
          *a[0].pboolVal = cancel ? VARIANT_TRUE : VARIANT_FALSE;
        }
        break;
      case DISPID_NAVIGATEERROR:
        if (n >= 5 && owner_.OnNavigateError) {
          // Declared as (frame, url, target frame, status, cancel), so the status is a[1]. The
          // event's cancel in a[0] is left as it came.
          owner_.OnNavigateError(variantDispatch(a[4]), variantText(a[3]), variantInt(a[1]));
        }
        break;
      case DISPID_NEWWINDOW3:
        // Here cancel is the second of five arguments, hence a[3], and the new window's url is the
        // last, hence a[0].
        if (n >= 5 && a[3].vt == (VT_BYREF | VT_BOOL) && owner_.OnNewWindow3) {
          bool cancel = *a[3].pboolVal != VARIANT_FALSE;
          owner_.OnNewWindow3(variantText(a[0]), cancel);
          *a[3].pboolVal = cancel ? VARIANT_TRUE : VARIANT_FALSE;
        }
        break;
      case DISPID_NEWWINDOW2:
        if (n >= 2 && a[0].vt == (VT_BYREF | VT_BOOL) && owner_.OnNewWindow2) {
          bool cancel = *a[0].pboolVal != VARIANT_FALSE;
          // The handler gets the engine's own slot for the new window's dispatch pointer, or null
          // when the argument has another type, so it must check before storing.
          IDispatch** window = a[1].vt == (VT_BYREF | VT_DISPATCH) ? a[1].ppdispVal : nullptr;
          owner_.OnNewWindow2(window, cancel);
          *a[0].pboolVal = cancel ? VARIANT_TRUE : VARIANT_FALSE;
        }
        break;
      default:
        break;
    }
  }

  // Private, so that the Site cannot be deleted from outside or put on the stack: it ends only
  // through Release.
  virtual ~Site() = default;
  TWebBrowser& owner_;
  std::atomic<ULONG> refs_{1};
  // Set once by Detach and never cleared.
  bool detached_ = false;
};

// Each step may stop the construction early. The members not reached stay null, and the destructor
// and the other methods test them, so a half-built control can still be used and destroyed.
TWebBrowser::TWebBrowser(HWND owner) : owner_(owner) {
  registerHostClass();
  (void)registerBrowserEmulation(fsx::exeName());  // read when the engine starts
  // Created without WS_VISIBLE and with no size: nothing shows until SetBounds and SetVisible are
  // called. The tool window style keeps it off the taskbar.
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHostClass, L"",
                            WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0, owner,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window_) return;
  // Made before the engine, so EventSink has a sink to give even when the engine cannot be
  // created.
  site_ = new Site(*this);

  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              reinterpret_cast<void**>(&ole_))) ||
      !ole_) {
    ole_ = nullptr;
    return;
  }
  // The site must be set before the activation below, during which the engine asks it for the
  // window and the frame.
  ole_->SetClientSite(site_);
  OleSetContainedObject(ole_, TRUE);
  RECT r{};
  GetClientRect(window_, &r);
  // If this fails, browser_ stays null and Available() reports false, but ole_ is kept for the
  // destructor to close.
  if (FAILED(ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, window_, &r)) ||
      FAILED(ole_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_)))) {
    browser_ = nullptr;
    return;
  }
  browser_->put_Silent(VARIANT_TRUE);  // a page's script errors open no dialog
  IConnectionPointContainer* container = nullptr;
  if (SUCCEEDED(browser_->QueryInterface(IID_IConnectionPointContainer,
                                         reinterpret_cast<void**>(&container)))) {
    // A refused Advise leaves no valid cookie, so events_ is dropped and the destructor does not
    // call Unadvise. The cast is needed because Site inherits IUnknown through five bases and the
    // conversion would be ambiguous.
    if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &events_)) &&
        FAILED(events_->Advise(static_cast<IDispatch*>(site_), &cookie_))) {
      events_->Release();
      events_ = nullptr;
    }
    container->Release();
  }
}

TWebBrowser::~TWebBrowser() {
  // Comes first because Stop and Close below can still call into the site, which must no longer
  // reach this object.
  if (site_) site_->Detach();
  if (events_) {
    events_->Unadvise(cookie_);
    events_->Release();
  }
  if (browser_) {
    browser_->Stop();
    browser_->Release();
  }
  if (ole_) {
    ole_->Close(OLECLOSE_NOSAVE);
    // Makes the engine let go of its reference to the site before our own is released below.
    ole_->SetClientSite(nullptr);
    ole_->Release();
  }
  if (site_) site_->Release();
  // Last, since the engine's own windows live inside this one and are closed with it above.
  if (window_) DestroyWindow(window_);
}

void TWebBrowser::SetBounds(int left, int top, int width, int height) {
  if (!window_) return;
  POINT at{left, top};
  // A popup is placed in screen coordinates. With the owner's client area starting at (100, 50) on
  // the screen, left 20 and top 30 put the pane at (120, 80). Nothing here follows the owner, so a
  // move of the form needs a new call.
  ClientToScreen(owner_, &at);
  MoveWindow(window_, at.x, at.y, width, height, TRUE);
  if (browser_) {
    // Inside the host window the engine starts at the corner, whatever the pane's place on the
    // form.
    browser_->put_Left(0);
    browser_->put_Top(0);
    browser_->put_Width(width);
    browser_->put_Height(height);
  }
  IOleInPlaceObject* inplace = nullptr;
  if (ole_ &&
      SUCCEEDED(ole_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inplace)))) {
    const RECT r{0, 0, width, height};
    inplace->SetObjectRects(&r, &r);
    inplace->Release();
  }
}

void TWebBrowser::SetVisible(bool visible) {
  // SW_SHOWNA shows the pane without activating it, so the form keeps the focus.
  if (window_) ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
}

bool TWebBrowser::Visible() const { return window_ && IsWindowVisible(window_); }

void TWebBrowser::BringToFront() {
  if (window_) {
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

// Two interface pointers to one object may differ, so both sides are asked for IUnknown, the one
// pointer COM guarantees to be equal for the same object. Both references are released whatever
// the outcome.
bool TWebBrowser::IsTopFrame(IDispatch* frame) const {
  if (!browser_ || !frame) return false;
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  const bool same =
      SUCCEEDED(browser_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a))) &&
      SUCCEEDED(frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b))) && a == b;
  if (a) a->Release();
  if (b) b->Release();
  return same;
}

// Null when the host window could not be created, because then there is no site.
IDispatch* TWebBrowser::EventSink() const { return static_cast<IDispatch*>(site_); }

int TWebBrowser::ReadyState() const {
  READYSTATE state = READYSTATE_UNINITIALIZED;
  // Set again after a failure, so that a value left by the failed call is not passed on.
  if (browser_ && FAILED(browser_->get_ReadyState(&state))) state = READYSTATE_UNINITIALIZED;
  return static_cast<int>(state);
}

std::string TWebBrowser::LocationURL() const {
  if (!browser_) return {};
  BSTR url = nullptr;
  if (FAILED(browser_->get_LocationURL(&url))) return {};
  std::string out = fromBstr(url);
  // The engine hands the string over to the caller, so it is freed once its text has been copied.
  SysFreeString(url);
  return out;
}

// True means only that the engine accepted the request. Whether the page loads is told later by
// OnDocumentComplete or OnNavigateError.
bool TWebBrowser::Navigate(const std::string& address) {
  if (!browser_) return false;
  BSTR url = SysAllocString(win32::wide(address).c_str());
  // One empty VARIANT stands for all four optional arguments: flags, target frame, post data and
  // headers.
  VARIANT empty;
  VariantInit(&empty);
  const HRESULT hr = browser_->Navigate(url, &empty, &empty, &empty, &empty);
  SysFreeString(url);
  return SUCCEEDED(hr);
}
