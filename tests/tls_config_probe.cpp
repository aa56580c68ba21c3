// Fetches one HTTPS address with the launcher's TLS libraries, as a fresh process: whether OpenSSL
// reads a configuration file is decided at its first use in a process, so only a new process can
// show it. With --load-config first asks OpenSSL for its configuration explicitly, as a build with
// automatic loading would at start-up. Exit code: 0 when the body arrived, 1 when the transfer
// failed, 2 on wrong use.
//   tls_config_probe [--load-config] URL CA_FILE
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace {

size_t keep(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A digest first, as the launcher's list check does: the library's default start-up.
bool digestSomething() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  return EVP_Digest("x", 1, md, &len, EVP_sha256(), nullptr) == 1;
}

int fetch(const char* url, const char* caFile) {
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  std::printf("%s: %s, %zu bytes\n", url, curl_easy_strerror(rc), body.size());
  return rc == CURLE_OK && !body.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  const bool loadConfig = argc > 1 && std::string(argv[1]) == "--load-config";
  if (loadConfig) ++arg;
  if (argc - arg != 2) return 2;
  if (loadConfig && OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) return 2;
  if (!digestSomething()) return 2;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 2;
  const int result = fetch(argv[arg], argv[arg + 1]);
  curl_global_cleanup();
  return result;
}
