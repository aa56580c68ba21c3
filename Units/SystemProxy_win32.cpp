// The user's Internet Options through WinHTTP: the automatic detection (WPAD) and configuration
// script are evaluated by WinHTTP itself; the manual list and bypass list by ProxyChoice's rules.
#include <windows.h>
#include <winhttp.h>

#include <optional>

#include "Units/SystemProxy.h"
#include "framework/win32_util.h"

namespace {

// A script that cannot be fetched or run must not hold the run up for long.
constexpr int kScriptTimeoutMs = 5000;

// Strings WinHTTP allocated for its caller.
class GlobalText {
 public:
  explicit GlobalText(wchar_t* s) : s_(s) {}
  ~GlobalText() {
    if (s_ != nullptr) GlobalFree(s_);
  }
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  std::string utf8Text() const { return s_ == nullptr ? std::string() : win32::narrow(s_); }

 private:
  wchar_t* s_;
};

class WinHttpSession {
 public:
  WinHttpSession()
      : h_(WinHttpOpen(L"Orvandel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, 0)) {
    if (h_ != nullptr)
      WinHttpSetTimeouts(h_, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs,
                         kScriptTimeoutMs);
  }
  ~WinHttpSession() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
  }
  WinHttpSession(const WinHttpSession&) = delete;
  WinHttpSession& operator=(const WinHttpSession&) = delete;
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

bool readSettings(SystemProxySettings& settings) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return false;
  const GlobalText script(ie.lpszAutoConfigUrl), list(ie.lpszProxy), bypass(ie.lpszProxyBypass);
  settings.autoDetect = ie.fAutoDetect != FALSE;
  settings.autoConfigUrl = script.utf8Text();
  settings.proxyList = list.utf8Text();
  settings.bypassList = bypass.utf8Text();
  return true;
}

// What the detected or configured script says for url; nothing when there is no script or it
// could not be fetched or run.
std::optional<ProxyChoice> askScript(const std::string& url, const SystemProxySettings& settings) {
  const WinHttpSession session;
  if (session.get() == nullptr) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  const std::wstring scriptUrl = win32::wide(settings.autoConfigUrl);
  if (settings.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!settings.autoConfigUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(session.get(), win32::wide(url).c_str(), &options, &info))
    return std::nullopt;
  const GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return ProxyChoice::direct();
  return choiceFromScript(proxy.utf8Text());
}

}  // namespace

ProxyChoice systemProxyFor(const std::string& url) {
  std::string scheme, host;
  if (!schemeAndHost(url, scheme, host) || proxyEnvironmentSet(scheme)) return {};
  SystemProxySettings settings;
  if (!readSettings(settings)) return {};
  if (settings.autoDetect || !settings.autoConfigUrl.empty()) {
    if (auto answer = askScript(url, settings)) return *answer;
  }
  return manualChoice(url, settings);
}
