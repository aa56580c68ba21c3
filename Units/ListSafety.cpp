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
#include "Units/WorkNames.h"
#include "framework/msgbox.h"

namespace {

constexpr const char* kSignatureCaption = "Unable to download...";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decodeKey(const std::string& hex, std::array<unsigned char, 32>& key) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Well-formed UTF-8 without overlong forms or surrogates: two spellings of one name must not exist.
bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // truncated sequence
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::string upperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Names Windows maps to devices in any folder, with or without an extension.
bool isDeviceName(std::string_view segment) {
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string b = upperAscii(base);
  static constexpr std::string_view fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(std::begin(fixed), std::end(fixed), b) != std::end(fixed)) return true;
  if (b.size() >= 4 && (b.starts_with("COM") || b.starts_with("LPT"))) {
    const std::string_view tail = std::string_view(b).substr(3);
    if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
    // Superscript one, two and three count as digits here too.
    if (tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3") return true;
  }
  return false;
}

bool isSafeSegment(std::string_view seg) {
  if (seg.empty()) return false;                             // "a\\b", leading or trailing "\"
  if (seg.back() == '.' || seg.back() == ' ') return false;  // ".", "..", "name." and "name "
  return !isDeviceName(seg);
}

}  // namespace

SignatureCheck verifyListSignature(const std::string& publicKeyHex, const std::string& message,
                                   const std::string& signature) {
  std::array<unsigned char, 32> raw{};
  if (!decodeKey(publicKeyHex, raw)) return SignatureCheck::KeyMalformed;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!key) return SignatureCheck::KeyMalformed;
  if (signature.size() != 64) return SignatureCheck::Invalid;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return SignatureCheck::Invalid;
  const int ok = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return ok == 1 ? SignatureCheck::Valid : SignatureCheck::Invalid;
}

bool isSafeListPath(const std::string& path) {
  if (path.empty() || !isValidUtf8(path)) return false;
  if (isLauncherWorkName(path)) return false;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    // ":" covers drives, "\\?\C:" and alternate data streams; "/" is a second separator we do not
    // accept; the rest are not valid in Windows names, and "*" separates names in batch requests.
    if (std::string_view(":/<>\"|?*").find(ch) != std::string_view::npos) return false;
  }
  // A leading "\" is rooted, UNC ("\\server") or a device path ("\\?\", "\\.\"); the empty first
  // segment rejects all of them.
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const std::string_view seg = std::string_view(path).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (!isSafeSegment(seg)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool checkListSignature(TDownloaderThread* thr) {
  const std::string& key = thr->settings.publicKey;
  if (key.empty()) return true;
  const std::string empty;
  const std::string& list = thr->listStream ? thr->listStream->Bytes() : empty;
  const std::string& sig = thr->signatureStream ? thr->signatureStream->Bytes() : empty;
  switch (verifyListSignature(key, list, sig)) {
    case SignatureCheck::Valid:
      return true;
    case SignatureCheck::KeyMalformed:
      showMessage(
          "The file list's signature cannot be checked: the launcher's public key is malformed "
          "(it must be 64 hexadecimal digits of an Ed25519 key).",
          kSignatureCaption, MbIcon::Error);
      return false;
    case SignatureCheck::Invalid:
      break;
  }
  showMessage("The file list's signature is missing or invalid.", kSignatureCaption, MbIcon::Error);
  return false;
}

bool validateListPaths(const FileSet& set, const File& self) {
  auto refuse = [](const std::string& path) {
    showMessage("Invalid path in file list: \"" + path + "\"", "Error in XML file!", MbIcon::Error);
    return false;
  };
  if (!self.path.empty() && !isSafeListPath(self.path)) return refuse(self.path);
  for (const File& f : set)
    if (!isSafeListPath(f.path)) return refuse(f.path);
  return true;
}

bool selfUpdateAllowed(const DownloadSettings& settings) {
  if (!settings.publicKey.empty()) return true;
  const bool https = upperAscii(std::string_view(settings.baseUrl).substr(0, 8)) == "HTTPS://";
  return https && !settings.skipPeerCheck && !settings.skipHostCheck;
}
