#pragma once
// MD5 as the list names a file's content.
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "listformat/ListFormat.h"

namespace publisher {

// MD5 of what is added, as lower-case hex.
class Md5 {
 public:
  Md5() { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }
  void add(const void* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    return listformat::hexText(md, len);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

}  // namespace publisher
