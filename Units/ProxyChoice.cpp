/*
 * Turns the text of proxy settings into one decision for a libcurl transfer. manualChoice breaks
 * the address into scheme and host, looks the scheme up in the proxy list and then lets the bypass
 * list overrule the proxy found; choiceFromScript reads a script's answer instead. These parsers
 * share one splitter, and addresses without a scheme are given one before libcurl sees them.
 * proxyEnvironmentSet only asks about the variables, and applyProxy is the step that touches a
 * transfer handle. Nothing is kept between calls.
 */
#include "Units/ProxyChoice.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace {

// std::tolower is undefined for negative values other than EOF, so a UTF-8 byte above 127 has to
// pass through unsigned char first.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool isSeparator(char c) {
  return c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c));
}

// The views point into the caller's text, which must outlive the result. Runs of separators give
// no empty entries: " ; ," yields an empty vector.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && isSeparator(list[at])) ++at;
    size_t end = at;
    while (end < list.size() && !isSeparator(list[end])) ++end;
    if (end > at) out.push_back(list.substr(at, end - at));
    at = end;
  }
  return out;
}

// '*' matches any run of characters; both sides already lower case.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  // star is the place of the last '*' seen and resume the text position where its run currently
  // ends. For "a*c" against "a.b.c" the 'c' is tried at positions 1, 2 and 3 before it matches at
  // 4.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and the rest of the pattern starts
      // over; going back to an earlier '*' could not find a match this one misses.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string_view withoutScheme(std::string_view s) {
  const size_t at = s.find("://");
  return at == std::string_view::npos ? s : s.substr(at + 3);
}

// libcurl takes "host:port" as an HTTP proxy; a SOCKS entry names its protocol.
std::string asProxyAddress(std::string_view entry, std::string_view defaultScheme) {
  if (entry.find("://") != std::string_view::npos) return std::string(entry);
  return std::string(defaultScheme) + "://" + std::string(entry);
}

// Owns one URL handle. Copying is deleted because two destructors would release the same handle; h
// is null if the allocation failed, so test it before use.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  bool part(CURLUPart which, std::string& out) const {
    char* value = nullptr;
    if (curl_url_get(h, which, &value, 0) != CURLUE_OK) return false;
    // libcurl allocates the string, so it is copied and then released with curl_free. On failure
    // out keeps its old value.
    out = value;
    curl_free(value);
    return true;
  }
};

}  // namespace

bool schemeAndHost(const std::string& url, std::string& scheme, std::string& host) {
  const CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  // The scheme is filled first, so a false result can still leave it changed.
  if (!u.part(CURLUPART_SCHEME, scheme) || !u.part(CURLUPART_HOST, host)) return false;
  scheme = lowered(scheme);
  host = lowered(host);
  // An IPv6 literal comes in brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return true;
}

std::string proxyForScheme(std::string_view proxyList, std::string_view scheme) {
  std::string forAll, socks;
  for (const std::string_view entry : entries(proxyList)) {
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (forAll.empty()) forAll = asProxyAddress(entry, "http");
      continue;
    }
    const std::string name = lowered(entry.substr(0, eq));
    const std::string_view address = entry.substr(eq + 1);
    // A name without an address, as in "https=", counts as no entry, so the fallbacks still apply.
    if (address.empty()) continue;
    if (name == scheme) return asProxyAddress(address, "http");
    if (name == "socks" && socks.empty()) socks = asProxyAddress(address, "socks4");
  }
  return forAll.empty() ? socks : forAll;
}

bool bypassesProxy(std::string_view host, std::string_view bypassList) {
  const std::string h = lowered(host);
  for (const std::string_view entry : entries(bypassList)) {
    const std::string pattern = lowered(withoutScheme(entry));
    if (pattern == "<local>") {
      // The colon test keeps IPv6 literals such as "::1" from passing as local names, since they
      // have no dot either.
      if (h.find('.') == std::string::npos && h.find(':') == std::string::npos) return true;
      continue;
    }
    if (wildcardMatch(pattern, h)) return true;
  }
  return false;
}

ProxyChoice choiceFromScript(std::string_view answer) {
  for (const std::string_view entry : entries(answer)) {
    const std::string e = lowered(entry);
    if (e == "direct" || e == "proxy") continue;  // "PROXY host:port" comes as two words
    return ProxyChoice::through(asProxyAddress(entry, "http"));
  }
  return ProxyChoice::direct();
}

ProxyChoice manualChoice(const std::string& url, const SystemProxySettings& settings) {
  std::string scheme, host;
  if (!schemeAndHost(url, scheme, host)) return ProxyChoice::direct();
  // schemeAndHost returns the scheme in lower case, which proxyForScheme relies on.
  const std::string proxy = proxyForScheme(settings.proxyList, scheme);
  if (proxy.empty() || bypassesProxy(host, settings.bypassList)) return ProxyChoice::direct();
  return ProxyChoice::through(proxy);
}

bool proxyEnvironmentSet(std::string_view scheme) {
  std::vector<std::string> names{"all_proxy", "ALL_PROXY", lowered(scheme) + "_proxy"};
  // libcurl reads http_proxy in lower case only (a CGI program's HTTP_PROXY comes from a request).
  if (lowered(scheme) != "http") {
    std::string upper(scheme);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
      return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    names.push_back(upper + "_PROXY");
  }
  // Read as libcurl reads them (on Windows the process environment, not the C library's copy).
  return std::any_of(names.begin(), names.end(), [](const std::string& n) {
    char* value = curl_getenv(n.c_str());
    // A variable that exists but is empty counts as not set.
    const bool set = value != nullptr && *value != 0;
    curl_free(value);
    return set;
  });
}

void applyProxy(CURL* handle, const ProxyChoice& choice) {
  switch (choice.route) {
    case ProxyChoice::Route::Environment:
      // The option stays untouched, which leaves libcurl to look up the variables itself.
      break;
    case ProxyChoice::Route::Direct:
      // An empty string switches proxies off even when a variable names one; a null pointer would
      // bring the variables back.
      curl_easy_setopt(handle, CURLOPT_PROXY, "");
      break;
    case ProxyChoice::Route::Through:
      curl_easy_setopt(handle, CURLOPT_PROXY, choice.proxy.c_str());
      break;
  }
}
