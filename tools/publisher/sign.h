#pragma once
// Phase four of a publication: the operator's Ed25519 key and the list's signature.
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace publisher {

using KeyHolder = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Reads an Ed25519 private key in PEM form; false with a message naming the file otherwise.
bool loadKey(const std::string& file, KeyHolder& key, std::string& error);
// The 64-byte Ed25519 signature of bytes.
bool sign(EVP_PKEY* key, const std::string& bytes, std::string& signature);

}  // namespace publisher
