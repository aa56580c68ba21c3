/*
 * Checks the list's path rules, its signatures and the condition for a self-update. The refusals
 * are read back from the recorded message boxes, so the tests pin their exact text, caption and
 * icon as well as the returned answer. The signature tests make fresh Ed25519 keys at run time and
 * sign one fixed list with them, first against verifyListSignature directly and then through a run
 * object's settings and streams. Recorded boxes must be cleared before each case whose boxes are
 * counted.
 */
#include "Units/ListSafety.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "Units/DownloaderThread.h"
#include "framework/msgbox.h"
#include "framework/ui_dispatch.h"

namespace {

// Fixture for the path checks, which report through a message box and so need the main thread
// registered and an empty record.
class ValidateListPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::initMainThread();
    msgbox::clearRecorded();
  }
  // Only the path varies: the digest of 32 zeros and the size of 10 are fillers that the path
  // check does not read.
  static File entry(const std::string& path) {
    return File(false, false, path, std::string(32, '0'), 10, 0);
  }
};

TEST_F(ValidateListPaths, OneBadEntryRefusesTheWholeListWithItsPath) {
  // The bad entry stands between two good ones, so a check that looked only at the first or the
  // last would miss it.
  FileSet set = {entry("Data\\a.txt"), entry("..\\evil.dll"), entry("zzz.txt")};
  EXPECT_FALSE(validateListPaths(set, File(), "game.exe"));
  const auto boxes = msgbox::recorded();
  // Exactly one box: the check stops at the first refused path.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Invalid path in file list: \"..\\evil.dll\"");
  EXPECT_EQ(boxes[0].caption, "Error in XML file!");
  EXPECT_EQ(boxes[0].icon, MbIcon::Error);
}

TEST_F(ValidateListPaths, SelfPathIsCheckedAndMayBeAbsent) {
  FileSet set = {entry("Data\\a.txt")};
  // A default File has an empty path, which for the launcher's own entry means that the list names
  // none.
  EXPECT_TRUE(validateListPaths(set, File(), "game.exe"));  // no self entry
  EXPECT_TRUE(validateListPaths(set, entry("Orvandel.exe"), "game.exe"));
  EXPECT_TRUE(msgbox::recorded().empty());
  // The same name passes above without a drive, so it is the absolute path that is refused here.
  EXPECT_FALSE(validateListPaths(set, entry("C:\\Orvandel.exe"), "game.exe"));
  ASSERT_EQ(msgbox::recorded().size(), 1u);
  EXPECT_EQ(msgbox::recorded()[0].text, "Invalid path in file list: \"C:\\Orvandel.exe\"");
}

TEST_F(ValidateListPaths, EmptyEntryPathIsRefused) {
  // An empty path means "absent" only for the launcher's own entry; among the files it is an
  // error.
  FileSet set = {entry("")};
  EXPECT_FALSE(validateListPaths(set, File(), "game.exe"));
  ASSERT_EQ(msgbox::recorded().size(), 1u);
  EXPECT_EQ(msgbox::recorded()[0].text, "Invalid path in file list: \"\"");
}

// The launcher knows its game executable, so it refuses the stamp's very place (and the sibling
// that replaces it) with the list's own box, whatever the letter case, and nothing else named so.
TEST_F(ValidateListPaths, TheStampsPlaceIsRefusedOnlyWhereTheStampLies) {
  // The refused place follows the folder of gameExe: with bin\game.exe it is bin\data.dat, while
  // data.dat in the root is accepted, and with game.exe it is the other way round. update.bat and
  // download.journal.tmp are refused in the root, and update.bat is accepted under bin.
  const struct {
    const char* gameExe;
    const char* path;
    bool self;  // the launcher's own entry rather than a file's
    bool refused;
  } cases[] = {
      {"bin\\game.exe", "bin\\data.dat", false, true},
      {"bin\\game.exe", "BIN\\DATA.DAT", false, true},
      {"bin/game.exe", "bin\\Data.dat", false, true},
      {"bin\\game.exe", "bin\\data.dat.tmp", false, true},
      {"bin\\game.exe", "bin\\data.dat", true, true},
      {"game.exe", "data.dat", false, true},
      {"game.exe", "update.bat", true, true},
      {"game.exe", "download.journal.tmp", false, true},
      {"bin\\game.exe", "data.dat", false, false},
      {"bin\\game.exe", "Data\\data.dat", false, false},
      {"game.exe", "bin\\data.dat", false, false},
      {"game.exe", "bin\\update.bat", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gameExe) + ": " + c.path);
    msgbox::clearRecorded();
    // For a self case the set keeps only a harmless file, so a refusal can come from the
    // launcher's entry alone; for the others self stays empty, so it can come from the set alone.
    const FileSet set =
        c.self ? FileSet{entry("Data\\a.txt")} : FileSet{entry("Data\\a.txt"), entry(c.path)};
    const File self = c.self ? entry(c.path) : File();
    EXPECT_EQ(validateListPaths(set, self, c.gameExe), !c.refused);
    const auto boxes = msgbox::recorded();
    if (!c.refused) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Invalid path in file list: \"" + std::string(c.path) + "\"");
    EXPECT_EQ(boxes[0].caption, "Error in XML file!");
    EXPECT_EQ(boxes[0].icon, MbIcon::Error);
  }
}

// A new Ed25519 key pair for each object, with the public half in the hex form that the settings
// take. If generation fails, key stays null and publicHex empty; the size assertion in
// VerifiesTheExactBytes would show it.
struct KeyPair {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string publicHex;

  KeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* k = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &k) != 1) return;
    // Ownership passes to key at once, so the destructor frees what keygen allocated.
    key.reset(k);
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(k, raw, &len);
    static const char* digits = "0123456789abcdef";
    for (unsigned char b : raw) {
      // High half first, two digits a byte: 0xA3 becomes "a3", and 32 bytes become 64 digits.
      publicHex += digits[b >> 4];
      publicHex += digits[b & 15];
    }
  }

  // Signs in one call with no digest named, as Ed25519 requires, and returns the 64 raw bytes that
  // verifyListSignature expects. The key must have been generated.
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    sig.resize(len);
    return sig;
  }
};

// Carries a byte order mark and CRLF line ends, so a check that normalised the text before
// verifying would fail these tests.
const std::string kList =
    "\xEF\xBB\xBF<files>\r\n  <normal path=\"a.txt\" hash=\"00000000000000000000000000000000\" "
    "size=\"5\"/>\r\n</files>\r\n";

TEST(ListSignature, VerifiesTheExactBytes) {
  KeyPair kp;
  ASSERT_EQ(kp.publicHex.size(), 64u);
  const std::string sig = kp.sign(kList);
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_EQ(verifyListSignature(kp.publicHex, kList, sig), SignatureCheck::Valid);

  // The key's hex digits may be in either case.
  std::string upper = kp.publicHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(verifyListSignature(upper, kList, sig), SignatureCheck::Valid);

  std::string tamperedList = kList;
  // Byte 40 is the quote that opens the hash value; flipping its lowest bit turns it into '#' and
  // leaves the length unchanged, so only the content differs.
  tamperedList[40] ^= 1;
  EXPECT_EQ(verifyListSignature(kp.publicHex, tamperedList, sig), SignatureCheck::Invalid);
  // One added line end is enough to break the signature, even though the list would read the same.
  EXPECT_EQ(verifyListSignature(kp.publicHex, kList + "\n", sig), SignatureCheck::Invalid);

  std::string tamperedSig = sig;
  tamperedSig[10] ^= 0x80;
  EXPECT_EQ(verifyListSignature(kp.publicHex, kList, tamperedSig), SignatureCheck::Invalid);
  // The three lengths that are not whole signatures: 0 and 63 bytes hold none, and 65 bytes hold
  // one with a byte over, refused although its first 64 bytes are right.
  EXPECT_EQ(verifyListSignature(kp.publicHex, kList, ""), SignatureCheck::Invalid);
  EXPECT_EQ(verifyListSignature(kp.publicHex, kList, sig.substr(0, 63)), SignatureCheck::Invalid);
  EXPECT_EQ(verifyListSignature(kp.publicHex, kList, sig + "x"), SignatureCheck::Invalid);

  // The list and signature are both intact here; only the key is another one.
  KeyPair other;
  EXPECT_EQ(verifyListSignature(other.publicHex, kList, sig), SignatureCheck::Invalid);
}

// While the operator moves to a new key the list carries one signature per key, and a launcher
// holding either key accepts it; a launcher holding neither does not.
TEST(ListSignature, OneOfSeveralSignaturesMustBeTheKeys) {
  KeyPair oldKey, newKey, stranger;
  // 128 bytes, the old key's signature first. Accepting the new key proves that the search goes on
  // after a signature that does not match.
  const std::string both = oldKey.sign(kList) + newKey.sign(kList);
  EXPECT_EQ(verifyListSignature(oldKey.publicHex, kList, both), SignatureCheck::Valid);
  EXPECT_EQ(verifyListSignature(newKey.publicHex, kList, both), SignatureCheck::Valid);
  EXPECT_EQ(verifyListSignature(stranger.publicHex, kList, both), SignatureCheck::Invalid);
  // Another list's signature beside the stranger's is no signature of this list.
  EXPECT_EQ(verifyListSignature(stranger.publicHex, kList, stranger.sign("other") + both),
            SignatureCheck::Invalid);
  // 100 bytes are one whole signature and 36 bytes of the next, so the length check refuses them.
  EXPECT_EQ(verifyListSignature(newKey.publicHex, kList, both.substr(0, 100)),
            SignatureCheck::Invalid);
  // Fills all the allowed places with signatures by a key the launcher does not hold.
  std::string many;
  for (size_t i = 0; i < kMaxListSignatures; ++i) many += stranger.sign(kList);
  // Nine signatures, one over the bound: refused although the last is the right one.
  EXPECT_EQ(verifyListSignature(newKey.publicHex, kList, many + newKey.sign(kList)),
            SignatureCheck::Invalid);
  // Dropping one of the stranger's leaves seven, and the right one makes eight: exactly the bound,
  // with the match in the last place.
  EXPECT_EQ(verifyListSignature(newKey.publicHex, kList, many.substr(64) + newKey.sign(kList)),
            SignatureCheck::Valid);
}

TEST(ListSignature, MalformedKeys) {
  KeyPair kp;
  const std::string sig = kp.sign(kList);
  // One digit short, one digit over, then two of the right length with characters that are not hex
  // digits. The signature is good each time, so the answer can only come from the key.
  const std::string bad[] = {kp.publicHex.substr(0, 63), kp.publicHex + "0",
                             "zz" + kp.publicHex.substr(2), " " + kp.publicHex.substr(1)};
  for (const std::string& key : bad)
    EXPECT_EQ(verifyListSignature(key, kList, sig), SignatureCheck::KeyMalformed) << key;
}

// Fixture for the check as a run makes it, with the key from the settings and the bytes from the
// run's streams.
class CheckListSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::initMainThread();
    msgbox::clearRecorded();
  }
  // A run object that is never started: only its settings and streams are read.
  std::unique_ptr<TDownloaderThread> run(const std::string& key) {
    DownloadSettings s;
    s.baseUrl = "http://127.0.0.1:9/";
    s.gameExe = "game.exe";
    s.publicKey = key;
    // The run is given the addresses of fixture members, so it must not outlive the fixture; the
    // tests hold it in a local variable.
    auto thr = std::make_unique<TDownloaderThread>(true, s, &taskbar, &stamp);
    thr->listStream = std::make_unique<TMemoryStream>();
    thr->signatureStream = std::make_unique<TMemoryStream>();
    thr->listStream->Bytes() = kList;
    return thr;
  }
  TaskbarList* taskbar = nullptr;
  double stamp = 0;
  KeyPair kp;
};

// The signature stream is empty here, which would be refused if a key were set.
TEST_F(CheckListSignature, NoKeyAcceptsAnything) {
  auto thr = run("");
  EXPECT_TRUE(checkListSignature(thr.get()));
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST_F(CheckListSignature, RefusalsAndAcceptance) {
  struct Case {
    const char* what;
    std::string key, signature;
    bool accepted;
    const char* text;
  };
  const std::string good = kp.sign(kList);
  // A single changed bit in the first byte keeps the length at 64, so this case gets past the
  // length check and fails in the verification itself.
  std::string flipped = good;
  flipped[0] ^= 1;
  const char* refused = "The file list's signature is missing or invalid.";
  const Case cases[] = {
      {"valid", kp.publicHex, good, true, ""},
      {"missing", kp.publicHex, "", false, refused},
      {"tampered", kp.publicHex, flipped, false, refused},
      {"malformed key", "abc", good, false,
       "The file list's signature cannot be checked: the launcher's public key is malformed (it "
       "must be 64 hexadecimal digits of an Ed25519 key)."},
  };
  // Each case gets its own run and an emptied record, so the single box counted below belongs to
  // that case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msgbox::clearRecorded();
    auto thr = run(c.key);
    thr->signatureStream->Bytes() = c.signature;
    EXPECT_EQ(checkListSignature(thr.get()), c.accepted);
    const auto boxes = msgbox::recorded();
    if (c.accepted) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.text);
      EXPECT_EQ(boxes[0].caption, "Unable to download...");
      EXPECT_EQ(boxes[0].icon, MbIcon::Error);
    }
  }
}

// Each https row without a key changes one condition of an accepted row: a skipped check or a
// slash fewer in the scheme.
TEST(SelfUpdateAllowed, KeyOrVerifiedHttps) {
  struct Case {
    const char* baseUrl;
    const char* key;
    bool skipPeer, skipHost, allowed;
  };
  // Stands in for any non-empty key in the table: selfUpdateAllowed looks only at whether a key is
  // set.
  const std::string key(64, 'a');
  const Case cases[] = {
      {"http://example.test/", "k", false, false, true},
      {"http://example.test/", "", false, false, false},
      {"https://example.test/", "", false, false, true},
      {"HTTPS://example.test/", "", false, false, true},
      {"https://example.test/", "", true, false, false},
      {"https://example.test/", "", false, true, false},
      {"https:/example.test/", "", false, false, false},
      {"ftp://example.test/", "", false, false, false},
  };
  for (const Case& c : cases) {
    DownloadSettings s;
    s.baseUrl = c.baseUrl;
    s.publicKey = *c.key ? key : "";
    s.skipPeerCheck = c.skipPeer;
    s.skipHostCheck = c.skipHost;
    EXPECT_EQ(selfUpdateAllowed(s), c.allowed)
        << c.baseUrl << " key=" << *c.key << " " << c.skipPeer << c.skipHost;
  }
}

}  // namespace
