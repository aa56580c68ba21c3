// Updates through a real proxy (tinyproxy on 127.0.0.1) chosen as the player's Windows Internet
// Options say: a manual proxy with its bypass list, an automatic configuration script, and the
// proxy environment variables above them. The options live in the user's registry, so this
// program runs in a Wine prefix of its own: other test programs' runs never see them.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/engine_fixture.h"
#include "tests/program_win32.h"

using enginetest::Entry;
using enginetest::kComplete;
using enginetest::RunResult;

namespace {

// The flags of the connection settings record Internet Options writes.
constexpr DWORD kDirect = 1, kManualProxy = 2, kScript = 4;

// Sets the user's connection settings (the binary record Internet Options keeps) for the test's
// life, and puts back what was there.
class InternetOptions {
 public:
  InternetOptions(DWORD flags, const std::string& proxy, const std::string& bypass,
                  const std::string& scriptUrl) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot open the Internet Settings key";
      key_ = nullptr;
      return;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      hadOld_ = RegQueryValueExW(key_, kValue, nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(old_.data()), &size) == ERROR_SUCCESS;
    }
    const std::string record = settingsRecord(flags, proxy, bypass, scriptUrl);
    EXPECT_EQ(
        RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(record.data()),
                       static_cast<DWORD>(record.size())),
        ERROR_SUCCESS);
  }
  ~InternetOptions() {
    if (key_ == nullptr) return;
    if (hadOld_)
      RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(old_.data()),
                     static_cast<DWORD>(old_.size()));
    else
      RegDeleteValueW(key_, kValue);
    RegCloseKey(key_);
  }
  InternetOptions(const InternetOptions&) = delete;
  InternetOptions& operator=(const InternetOptions&) = delete;

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";

  // Version, change counter, flags, then each text with its length before it.
  static std::string settingsRecord(DWORD flags, const std::string& proxy,
                                    const std::string& bypass, const std::string& scriptUrl) {
    std::string r;
    auto word = [&r](DWORD v) { r.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto text = [&](const std::string& s) {
      word(static_cast<DWORD>(s.size()));
      r += s;
    };
    word(0x46);
    word(1);
    word(flags);
    text(proxy);
    text(bypass);
    text(scriptUrl);
    r.append(32, '\0');
    return r;
  }

  HKEY key_ = nullptr;
  std::string old_;
  bool hadOld_ = false;
};

class Proxies : public testing::Test {
 protected:
  void SetUp() override {
    if (!site.running()) GTEST_SKIP() << site.error();
    if (!orvtest::tinyproxyAvailable()) GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(proxy.running()) << proxy.error();
    w.largeFile = 1000;  // one entry by its own GET, the rest in a batch
    std::string noise;   // does not compress: its copy stays above the large-file limit
    for (uint32_t x = 1; noise.size() < 20000; x = x * 1103515245u + 12345u)
      noise += static_cast<char>(x >> 24);
    entries = {{"game.exe", "MZ the game", true, false, 2.0},
               {"readme.txt", "read me", false, false, 1.0},
               {"Data\\big.pak", noise, false, false, 3.0}};
    site.publish(entries);
  }

  // An install into an empty game folder that must complete.
  void install() {
    const testsupport::TempFolder game;
    const RunResult r = enginetest::runUpdate(w, site.baseUrl(), game.path());
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, kComplete) << (r.boxes.empty() ? "" : r.boxes[0].text);
    auto files = enginetest::snapshot(game.path());
    for (const Entry& e : entries) EXPECT_EQ(files[e.path], e.content) << e.path;
  }

  // The run's three kinds of request as the proxy forwarded them.
  void expectProxied(int times) {
    EXPECT_EQ(proxy.requestsWith("GET " + site.baseUrl() + "files.xml"), times);
    EXPECT_EQ(proxy.requestsWith("POST " + site.baseUrl() + "download.php"), times);
    EXPECT_EQ(proxy.requestsWith("GET " + site.baseUrl() + "Data/big.pak.bz2"), times);
  }

  enginetest::Site site;
  orvtest::ProxyServer proxy;
  testsupport::RunWindow w;
  std::vector<Entry> entries;
};

TEST_F(Proxies, ManualProxyOfTheInternetOptionsCarriesEveryRequest) {
  const InternetOptions options(kManualProxy, proxy.hostAndPort(), "*.example.com", "");
  install();
  expectProxied(1);
}

TEST_F(Proxies, SchemesOwnEntryOfTheManualListIsTaken) {
  const InternetOptions options(kManualProxy, "https=127.0.0.1:9;http=" + proxy.hostAndPort(), "",
                                "");
  install();
  expectProxied(1);
}

TEST_F(Proxies, AutomaticConfigurationScriptNamesTheProxy) {
  site.putFile("proxy.pac",
               "function FindProxyForURL(url, host) {\n"
               "  if (isPlainHostName(host)) return \"DIRECT\";\n"
               "  return \"PROXY " +
                   proxy.hostAndPort() + "; DIRECT\";\n}\n");
  const InternetOptions options(kScript, "", "", site.baseUrl() + "proxy.pac");
  install();
  expectProxied(1);
}

TEST_F(Proxies, BypassedHostsAndDirectSettingsGoStraightToTheServer) {
  {
    const InternetOptions options(kManualProxy, proxy.hostAndPort(), "127.0.0.*;<local>", "");
    install();
  }
  {
    const InternetOptions options(kDirect, "", "", "");
    install();
  }
  {
    site.putFile("proxy.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
    const InternetOptions options(kScript, proxy.hostAndPort(), "", site.baseUrl() + "proxy.pac");
    install();
  }
  expectProxied(0);
}

TEST_F(Proxies, ProxyEnvironmentVariableComesBeforeTheInternetOptions) {
  // The options name a proxy that is not there; the variable the real one.
  const InternetOptions options(kManualProxy, "127.0.0.1:9", "", "");
  const enginetest::ScopedEnvironment variable("http_proxy", "http://" + proxy.hostAndPort());
  install();
  expectProxied(1);
}

}  // namespace
