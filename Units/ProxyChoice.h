#pragma once
// How the run's requests reach the server: straight, through a proxy, or as libcurl decides from
// the proxy environment variables. The rules of the player's Windows proxy settings (Internet
// Options: a manual proxy list and bypass list; an automatic configuration script's answer) are
// here, portable and pure; reading the settings is SystemProxy's.
#include <curl/curl.h>

#include <string>
#include <string_view>

struct ProxyChoice {
  enum class Route {
    Environment,  // libcurl's own: http_proxy, https_proxy, all_proxy and no_proxy, if set
    Direct,       // no proxy, whatever the environment says
    Through,      // the proxy in `proxy`
  };
  Route route = Route::Environment;
  std::string proxy;  // "scheme://host:port" for libcurl when Through

  static ProxyChoice direct() { return {Route::Direct, {}}; }
  static ProxyChoice through(std::string proxy) { return {Route::Through, std::move(proxy)}; }
  bool operator==(const ProxyChoice& o) const { return route == o.route && proxy == o.proxy; }
};

// The player's Windows proxy settings, UTF-8.
struct SystemProxySettings {
  bool autoDetect = false;    // "Automatically detect settings"
  std::string autoConfigUrl;  // "Use automatic configuration script"
  std::string proxyList;      // "host:port" or "http=host:port;https=host:port;socks=host:port"
  std::string bypassList;     // "*.example.com;10.*;<local>"
};

// The scheme ("http", "https") and host of an address; false when it does not parse.
bool schemeAndHost(const std::string& url, std::string& scheme, std::string& host);
// The proxy of a manual list for the scheme, as libcurl takes it ("" when the scheme goes direct):
// the scheme's own entry, else an entry for every scheme, else a SOCKS entry.
std::string proxyForScheme(std::string_view proxyList, std::string_view scheme);
// Whether host is on the bypass list: entries separated by ';', ',' or white space, '*' matching
// any run of characters, case-insensitive; "<local>" matches a name without a dot.
bool bypassesProxy(std::string_view host, std::string_view bypassList);
// A script's answer ("host:port; host2:port", "DIRECT"): the first proxy, or direct.
ProxyChoice choiceFromScript(std::string_view answer);
// The manual settings' choice for url: direct when no proxy is set for its scheme or its host is
// bypassed.
ProxyChoice manualChoice(const std::string& url, const SystemProxySettings& settings);
// Whether a proxy environment variable libcurl honours for the scheme is set.
bool proxyEnvironmentSet(std::string_view scheme);
// Sets the choice on a transfer handle.
void applyProxy(CURL* handle, const ProxyChoice& choice);
