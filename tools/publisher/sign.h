#pragma once
// Phase four of a publication: the operator's Ed25519 key and the list's signature.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace publisher {

using KeyHolder = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Reads an Ed25519 private key in PEM form; false with a message naming the file otherwise.
bool loadKey(const std::string& file, KeyHolder& key, std::string& error);
// The 64-byte Ed25519 signature of bytes.
bool sign(EVP_PKEY* key, const std::string& bytes, std::string& signature);
// Every key's signature of bytes, one after the other in the keys' order (a list signed while the
// operator moves to a new key carries both).
bool signWithEach(const std::vector<KeyHolder>& keys, const std::string& bytes,
                  std::string& signatures);

}  // namespace publisher
