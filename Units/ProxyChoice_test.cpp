/*
 * Checks the proxy rules on literal strings, without making a transfer. Tables cover the manual
 * list and the bypass list, single calls cover script answers and address parsing, and the
 * manualChoice test runs the parts together.
 */
#include "Units/ProxyChoice.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxyChoice, ManualListGivesTheSchemesOwnEntryThenOneForAllThenSocks) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* proxy;
  };
  const Case cases[] = {
      {"proxy.lan:3128", "http", "http://proxy.lan:3128"},
      {"proxy.lan:3128", "https", "http://proxy.lan:3128"},
      {"http=h1:80;https=h2:443", "https", "http://h2:443"},
      {"http=h1:80;https=h2:443", "http", "http://h1:80"},
      {"HTTPS=h2:443", "https", "http://h2:443"},
      {"http=h1:80", "https", ""},  // only plain HTTP goes through it
      {"http=h1:80 socks=s:1080", "https", "socks4://s:1080"},
      {"https=h2:443;all:8080", "http", "http://all:8080"},
      {"http=https://secure:8443", "http", "https://secure:8443"},
      {"https=", "https", ""},
      {"", "http", ""},
  };
  // The streamed text names the failing row, which the line number alone would not tell.
  for (const Case& c : cases)
    EXPECT_EQ(proxyForScheme(c.list, c.scheme), c.proxy) << c.list << " for " << c.scheme;
}

TEST(ProxyChoice, BypassListMatchesWildcardsLocalNamesAndIsCaseInsensitive) {
  struct Case {
    const char* host;
    const char* list;
    bool bypassed;
  };
  const Case cases[] = {
      {"updates.example.com", "*.example.com", true},
      {"example.com", "*.example.com", false},
      {"UPDATES.Example.COM", "*.example.com", true},
      {"10.1.2.3", "192.168.*;10.*", true},
      {"110.1.2.3", "10.*", false},
      {"intranet", "<local>", true},
      {"intranet.lan", "<local>", false},
      {"127.0.0.1", "<local>", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"server.lan", "http://server.lan", true},
      {"a.b.c", "a*c", true},
      {"a.b.d", "a*c", false},
      {"host", "", false},
      {"host", " ; ,", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bypassesProxy(c.host, c.list), c.bypassed) << c.host << " against " << c.list;
}

TEST(ProxyChoice, ScriptAnswerTakesTheFirstProxyOrGoesDirect) {
  EXPECT_EQ(choiceFromScript("proxy.lan:3128; DIRECT"),
            ProxyChoice::through("http://proxy.lan:3128"));
  // White space separates entries too, so this splits into "PROXY", "a:1", "PROXY", "b:2", and the
  // first that is not a keyword wins.
  EXPECT_EQ(choiceFromScript("PROXY a:1; PROXY b:2"), ProxyChoice::through("http://a:1"));
  EXPECT_EQ(choiceFromScript("DIRECT"), ProxyChoice::direct());
  EXPECT_EQ(choiceFromScript(""), ProxyChoice::direct());
}

TEST(ProxyChoice, ManualSettingsChooseByTheAddressesSchemeAndHost) {
  SystemProxySettings s;
  s.proxyList = "http=h1:80;https=h2:443";
  s.bypassList = "*.lan;<local>";
  EXPECT_EQ(manualChoice("https://cdn.example.com/game/", s),
            ProxyChoice::through("http://h2:443"));
  EXPECT_EQ(manualChoice("http://cdn.example.com/game/", s), ProxyChoice::through("http://h1:80"));
  // The port is not part of the host, so "updates.lan" matches "*.lan" despite the 8080.
  EXPECT_EQ(manualChoice("http://updates.lan:8080/", s), ProxyChoice::direct());
  // Lowered to "updates", the host has no dot and falls under "<local>".
  EXPECT_EQ(manualChoice("http://UPDATES/", s), ProxyChoice::direct());
  EXPECT_EQ(manualChoice("not an address", s), ProxyChoice::direct());
  // Default settings hold an empty proxy list, so no proxy is found for the scheme.
  EXPECT_EQ(manualChoice("https://x.example.com/", SystemProxySettings{}), ProxyChoice::direct());
}

TEST(ProxyChoice, AddressesSchemeAndHostAreReadLowerCase) {
  std::string scheme, host;
  ASSERT_TRUE(schemeAndHost("HTTPS://Updates.Example.com:8443/game/", scheme, host));
  EXPECT_EQ(scheme, "https");
  EXPECT_EQ(host, "updates.example.com");
  // The brackets only set the literal off from the port; callers get the bare address.
  ASSERT_TRUE(schemeAndHost("http://[::1]:8080/", scheme, host));
  EXPECT_EQ(host, "::1");
  EXPECT_FALSE(schemeAndHost("", scheme, host));
}

}  // namespace
