/*
 * Makes Ed25519 keys, loads them from PEM files and signs bytes with them through OpenSSL. makeKey
 * generates a key, encodes both halves in memory, writes the private one to disk and hands back
 * the public one as hex. loadKey fills a KeyHolder, which owns the key from then on, and sign and
 * signWithEach only borrow it. Failures come back as false, and loadKey and makeKey add a message.
 */
#include "tools/publisher/sign.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <fstream>

#include "listformat/ListFormat.h"
#include "tools/publisher/files.h"
#include "tools/publisher/publisher.h"

namespace publisher {
namespace {

KeyHolder newKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // The chain stops at the first failure, so keygen never runs on a missing or uninitialised
  // context.
  const bool made = pc && EVP_PKEY_keygen_init(pc) == 1 && EVP_PKEY_keygen(pc, &key) == 1;
  EVP_PKEY_CTX_free(pc);
  return KeyHolder(made ? key : nullptr, EVP_PKEY_free);
}

// The key's public half and its private key in PEM form.
bool encodeKey(EVP_PKEY* key, unsigned char (&pub)[32], std::string& pem) {
  // On the way in len is the room in pub, on the way out the bytes written; both must be 32.
  size_t len = sizeof pub;
  BIO* bio = BIO_new(BIO_s_mem());
  const bool ok = bio && EVP_PKEY_get_raw_public_key(key, pub, &len) == 1 && len == sizeof pub &&
                  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (ok) {
    char* data = nullptr;
    // data points into the BIO's own memory, so the PEM text is copied out before BIO_free
    // releases it.
    const long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return ok;
}

// Only its owner may read a private key: the file is restricted before the key goes in.
bool writePrivately(const std::string& path, const std::string& pem) {
  {
    // Creates the file empty, because permissions can only be set on one that exists. The inner
    // block closes the stream before the key is written.
    std::ofstream create(u8path(path), std::ios::binary);
    if (!create) return false;
  }
  std::error_code ec;
  fs::permissions(u8path(path), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  return writeAll(u8path(path), pem);
}

}  // namespace

bool loadKey(const std::string& file, KeyHolder& key, std::string& error) {
  std::string pem;
  if (!readAll(u8path(file), pem)) {
    error = "cannot read the signing key " + file;
    return false;
  }
  // The BIO reads straight from pem without copying it, so pem must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  key.reset(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
  BIO_free(bio);
  // PEM can hold other key types, such as RSA, so a key that parses is still checked for its type.
  // On failure the caller's holder ends up empty.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    key.reset();
    error = "the signing key " + file + " is not an Ed25519 private key in PEM form";
    return false;
  }
  return true;
}

bool sign(EVP_PKEY* key, const std::string& bytes, std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  // No digest is named because Ed25519 does its own hashing; it also needs the whole message in
  // one EVP_DigestSign call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size()) != 1 ||
      len != sizeof sig)
    return false;
  signature.assign(reinterpret_cast<char*>(sig), len);
  return true;
}

bool signWithEach(const std::vector<KeyHolder>& keys, const std::string& bytes,
                  std::string& signatures) {
  signatures.clear();
  for (const KeyHolder& key : keys) {
    std::string one;
    // A failure leaves the signatures made so far in the output, so it is usable only after true.
    // Two keys give 128 bytes, the first key's 64 in front.
    if (!sign(key.get(), bytes, one)) return false;
    signatures += one;
  }
  return true;
}

bool makeKey(const std::string& path, std::string& publicHex, std::string& error) {
  std::error_code ec;
  if (fs::exists(u8path(path), ec)) {
    error = path + " exists already; a key is never overwritten";
    return false;
  }
  const KeyHolder key = newKey();
  if (!key) {
    error = "cannot make an Ed25519 key";
    return false;
  }
  unsigned char pub[32];
  std::string pem;
  if (!encodeKey(key.get(), pub, pem)) {
    error = "cannot encode the key";
    return false;
  }
  if (!writePrivately(path, pem)) {
    error = "cannot write " + path;
    return false;
  }
  publicHex = listformat::hexText(pub, sizeof pub);
  return true;
}

}  // namespace publisher
