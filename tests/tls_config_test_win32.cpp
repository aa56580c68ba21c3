// The TLS libraries inside the launcher never read an OpenSSL configuration file: such a file can
// load a library into a process that may run as administrator. The hostile file here turns off
// every protocol version the server accepts (in a form libcurl's own settings do not undo), so a
// transfer that reads it fails.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/program_win32.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;

namespace {

using enginetest::runInFolder;
using enginetest::ScopedEnvironment;
using enginetest::wide;

constexpr const char* kHostileConfig =
    "openssl_conf = hostile_init\n"
    "[hostile_init]\n"
    "ssl_conf = hostile_ssl\n"
    "[hostile_ssl]\n"
    "system_default = hostile_tls\n"
    "[hostile_tls]\n"
    "Protocol = -TLSv1.2, -TLSv1.3\n";

// The configuration folder compiled into the library: OPENSSLDIR: "<folder>".
std::string compiledConfigFolder() {
  const std::string info = OpenSSL_version(OPENSSL_DIR);
  const size_t open = info.find('"');
  const size_t close = info.rfind('"');
  if (open == std::string::npos || close <= open) return {};
  return info.substr(open + 1, close - open - 1);
}

TEST(TlsConfiguration, CompiledInFolderIsAWindowsFolderOnlyAnAdministratorWrites) {
  const std::string folder = compiledConfigFolder();
  EXPECT_EQ(folder, "C:/Program Files/Common Files/SSL") << OpenSSL_version(OPENSSL_DIR);
  EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_ENGINES_DIR)).find("orvandel-deps"),
            std::string::npos);
  EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_MODULES_DIR)).find("orvandel-deps"),
            std::string::npos);
}

TEST(TlsConfiguration, HostileConfigurationIsNotReadByAFreshProcess) {
  if (!orvtest::opensslAvailable()) GTEST_SKIP() << "openssl is not installed";
  orvtest::TestPki pki;
  std::string error;
  ASSERT_TRUE(pki.make(error)) << error;
  const std::string docroot = orvtest::makeScratchDir("tls-conf-www");
  ASSERT_TRUE(orvtest::writeFile(docroot + "\\files.xml", "<files/>\n"));
  orvtest::TlsServer server(docroot, pki.goodCert, pki.goodKey);
  ASSERT_TRUE(server.running()) << server.error();

  // The hostile file where OPENSSL_CONF points and in the compiled-in folder.
  const std::string envConfig = pki.dir + "\\hostile.cnf";
  ASSERT_TRUE(orvtest::writeFile(envConfig, kHostileConfig));
  const std::string folder = compiledConfigFolder();
  ASSERT_FALSE(folder.empty());
  const std::string compiled = folder + "/openssl.cnf";
  std::error_code ec;
  fs::create_directories(fs::path(wide(folder)), ec);
  const bool placedCompiled = !fs::exists(fs::path(wide(compiled)), ec);
  if (placedCompiled) {
    ASSERT_TRUE(orvtest::writeFile(compiled, kHostileConfig));
  }
  const ScopedEnvironment conf("OPENSSL_CONF", envConfig);

  const std::string args = "\"" + server.baseUrl() + "files.xml\" \"" + pki.caCert + "\"";
  const DWORD asShipped = runInFolder(orvtest::fromUnixPath(ORV_TLS_PROBE_EXE), docroot, args);
  const DWORD whenRead =
      runInFolder(orvtest::fromUnixPath(ORV_TLS_PROBE_EXE), docroot, "--load-config " + args);
  if (placedCompiled) fs::remove(fs::path(wide(compiled)), ec);
  orvtest::removeTree(docroot);
  orvtest::removeTree(pki.dir);

  EXPECT_EQ(asShipped, 0u) << "the configuration was read: the transfer failed";
  EXPECT_EQ(whenRead, 1u)
      << "the hostile file does not bite even when read; the test proves nothing";
}

}  // namespace
