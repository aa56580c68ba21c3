// The list is outside input: a server (or anyone between it and the player) chooses every path and
// byte in it. These checks run before anything is parsed or written.
#include "Units/ListSafety.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string_view>

#include "Units/DownloaderThread.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "framework/text.h"
#include "listformat/ListFormat.h"

namespace {

constexpr const char* kSignatureCaption = "Unable to download...";

struct PkeyFree {
  // Lets unique_ptr release the OpenSSL key on each return path of verifyListSignature.
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// The cast to unsigned char is needed because toupper has undefined behaviour on negative char
// values, which bytes above 127 give where char is signed.
std::string upperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Tries one signature. Ed25519 hashes the message itself, so no digest is named and the whole
// message goes through the one-shot EVP_DigestVerify. OpenSSL answers 1 for a match and 0 or a
// negative number otherwise, so comparing with 1 turns errors into a refusal too.
bool verifiesOne(EVP_PKEY* key, const std::string& message, const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

// Judges the key before the signatures, so a malformed key gives KeyMalformed even when signatures
// is empty.
SignatureCheck verifyListSignature(const std::string& publicKeyHex, const std::string& message,
                                   const std::string& signatures) {
  std::array<unsigned char, 32> raw{};
  if (!listformat::decodeHex(publicKeyHex, raw.data(), raw.size()))
    return SignatureCheck::KeyMalformed;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!key) return SignatureCheck::KeyMalformed;
  // Whole signatures only: 128 bytes make two, 63 bytes make none, and 65 bytes make one with a
  // byte left over, which is refused before any verification. The upper bound also limits how many
  // verifications a reply can cause.
  const size_t count = signatures.size() / kSignatureBytes;
  if (count == 0 || count > kMaxListSignatures || signatures.size() % kSignatureBytes != 0)
    return SignatureCheck::Invalid;
  for (size_t i = 0; i < count; ++i)
    if (verifiesOne(key.get(), message, signatures.substr(i * kSignatureBytes, kSignatureBytes)))
      return SignatureCheck::Valid;
  return SignatureCheck::Invalid;
}

// Returns the box to show instead of showing it; nothing means the list may be used. With no key
// configured there is no check at all.
std::optional<MessageRecord> listSignatureProblem(const TDownloaderThread& thr) {
  const std::string& key = thr.settings.publicKey;
  if (key.empty()) return std::nullopt;
  // A stream that was never made counts as empty. An empty signature then holds no whole signature
  // and ends as Invalid, so a list without one is refused once a key is set.
  const std::string empty;
  const std::string& list = thr.listStream ? thr.listStream->Bytes() : empty;
  const std::string& sig = thr.signatureStream ? thr.signatureStream->Bytes() : empty;
  switch (verifyListSignature(key, list, sig)) {
    case SignatureCheck::Valid:
      return std::nullopt;
    case SignatureCheck::KeyMalformed:
      return MessageRecord{
          "The file list's signature cannot be checked: the launcher's public key is malformed "
          "(it must be 64 hexadecimal digits of an Ed25519 key).",
          kSignatureCaption, MbIcon::Error};
    case SignatureCheck::Invalid:
      break;
  }
  return MessageRecord{"The file list's signature is missing or invalid.", kSignatureCaption,
                       MbIcon::Error};
}

bool checkListSignature(TDownloaderThread* thr) {
  const auto problem = listSignatureProblem(*thr);
  if (problem) showMessage(problem->text, problem->caption, problem->icon);
  return !problem;
}

// Returns the refusal for the first bad path, the launcher's own entry before the files; one bad
// path is enough to refuse the list.
std::optional<MessageRecord> listPathProblem(const FileSet& set, const File& self,
                                             const std::string& gameExe) {
  // A path that is not UTF-8 is named with replacement characters: the box is text.
  auto refusal = [](const std::string& path) {
    return MessageRecord{"Invalid path in file list: \"" + text::sanitizeUtf8(path) + "\"",
                         "Error in XML file!", MbIcon::Error};
  };
  // The launcher names must be added before the first isSafeListPath call, since each path is
  // judged against what work holds by then.
  listformat::WorkNames work(gameExe);
  // The log and crash reports of the launcher as listed and as it runs here (a player may have
  // renamed it).
  if (!self.path.empty()) work.addLauncher(self.path);
  work.addLauncher(fsx::exeName());
  if (!self.path.empty() && !listformat::isSafeListPath(self.path, work)) return refusal(self.path);
  for (const File& f : set)
    if (!listformat::isSafeListPath(f.path, work)) return refusal(f.path);
  return std::nullopt;
}

bool validateListPaths(const FileSet& set, const File& self, const std::string& gameExe) {
  const auto problem = listPathProblem(set, self, gameExe);
  if (problem) showMessage(problem->text, problem->caption, problem->icon);
  return !problem;
}

bool selfUpdateAllowed(const DownloadSettings& settings) {
  if (!settings.publicKey.empty()) return true;
  // An address shorter than eight characters is compared whole and fails; "https:/example.test/"
  // gives "HTTPS:/E" and fails too.
  const bool https = upperAscii(std::string_view(settings.baseUrl).substr(0, 8)) == "HTTPS://";
  return https && !settings.skipPeerCheck && !settings.skipHostCheck;
}
