// The list and its signature over HTTP from the test server on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "Units/DownloadSession.h"
#include "Units/DownloaderThread.h"
#include "framework/errors.h"
#include "framework/msgbox.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"

namespace {

using testsupport::RunWindow;

// An operator key pair made for the test, and signatures under it.
class OperatorKey {
 public:
  // Key generation yields null on failure and nothing is raised here, so valid() has to be checked
  // before the key is used; SetUp does that for every test of the fixture.
  OperatorKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
  bool valid() const { return key_ != nullptr; }
  std::string publicHex() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    // len goes in as the room in raw and comes back as the bytes written, 32 for an Ed25519 key;
    // the loop below runs over that count.
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &len) != 1) return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < len; ++i) {
      // High half first, so the byte 0xA7 becomes "a7" and 32 bytes become 64 digits.
      hex.push_back(digits[raw[i] >> 4]);
      hex.push_back(digits[raw[i] & 15]);
    }
    return hex;
  }
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string sig(64, '\0');
    size_t len = sig.size();
    // Ed25519 hashes internally, so the digest argument stays null and the whole message goes
    // through the one-shot EVP_DigestSign; the update and final calls do not support this key
    // type.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      return {};
    }
    sig.resize(len);
    return sig;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// A run that keeps what arrived, for the test to look at afterwards.
class KeepingRun : public TDownloaderThread {
 public:
  KeepingRun(RunWindow& w, const DownloadSettings& s)
      : TDownloaderThread(true, s, &w.taskbarPtr, &w.storedTimestamp) {}
  // The run has to be over before this class's members go, because fetchList writes listBytes and
  // signatureBytes; leaving the wait to the base destructor would be too late.
  ~KeepingRun() override { TerminateAndWait(); }
  std::string listBytes, signatureBytes;

 protected:
  bool fetchList() override {
    // The streams are copied whether or not the fetch succeeded, so a test can also check what a
    // refused or failed transfer left in them.
    const bool ok = TDownloaderThread::fetchList();
    listBytes = listStream->Bytes();
    signatureBytes = signatureStream->Bytes();
    return ok;
  }
};

// A list without entries gives the run nothing to fetch, so an accepted list ends as UpToDate.
const std::string kList = "<files>\n</files>\n";

class SignedList : public testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once, but gtest still calls TearDown, which therefore has to cope
    // with a null server_ and an empty docroot_.
    if (!orvtest::phpAvailable()) GTEST_SKIP() << "php is not installed";
    ASSERT_TRUE(key_.valid());
    docroot_ = orvtest::makeScratchDir("www");
    server_ = std::make_unique<orvtest::PhpServer>(docroot_);
    ASSERT_TRUE(server_->running()) << server_->error();
    put("files.xml", kList);
  }
  void TearDown() override {
    // The server goes first, since it serves from the folder that is removed next.
    server_.reset();
    if (!docroot_.empty()) orvtest::removeTree(docroot_);
  }
  void put(const std::string& name, const std::string& bytes) {
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    // A failed ASSERT leaves only this helper: the test is marked failed, yet its body carries on
    // after the call.
    ASSERT_TRUE(orvtest::writeFile(docroot_ + sep + name, bytes));
  }
  DownloadSettings settings(bool withKey) {
    DownloadSettings s = w_.settings(server_->baseUrl());
    if (withKey) s.publicKey = key_.publicHex();
    return s;
  }
  void runToEnd(KeepingRun& run) {
    // Set before the run starts, because the path of the stamp file is built from it.
    run.launcherDir = launcher_.path();
    ASSERT_TRUE(testsupport::runToEnd(run));
  }

  OperatorKey key_;
  std::string docroot_;
  std::unique_ptr<orvtest::PhpServer> server_;
  testsupport::TempFolder game_, launcher_;
  // Initialised from game_, so it must stay declared after it; destruction runs in reverse, so
  // here_ also ends before the folder is removed.
  testsupport::CurrentFolder here_{game_.path()};
  // Runs keep pointers to this window's taskbarPtr and storedTimestamp. They are locals of the
  // test bodies, so they are gone before the fixture's members.
  RunWindow w_;
};

size_t raisingWrite(char*, size_t, size_t, void* user) {
  // user is whatever CURLOPT_WRITEDATA was set to, here the thread object whose session performs
  // the transfer.
  auto* thr = static_cast<TDownloaderThread*>(user);
  // The size_t{0} is what libcurl gets back once the exception has been caught; a count short of
  // the bytes offered makes it abort the transfer.
  return guardedCallback(thr->session->http, size_t{0},
                         []() -> size_t { throw Exception("the window is gone"); });
}

size_t keepingWrite(char* data, size_t size, size_t count, void* user) {
  // The data is not null-terminated, so the length comes from size * count; returning less than
  // that would abort the transfer.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// What a callback raises does not unwind through libcurl: the transfer is aborted, perform raises
// it once libcurl has returned, and the handle serves the next transfer.
TEST_F(SignedList, ACallbacksExceptionIsRaisedAfterTheTransfer) {
  TDownloaderThread thr(true, settings(false), &w_.taskbarPtr, &w_.storedTimestamp);
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  const std::string url = server_->baseUrl() + "files.xml";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, raisingWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &thr);
  try {
    (void)thr.session->http.perform(h);
    ADD_FAILURE() << "nothing was raised";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "the window is gone");
  }
  std::string body;
  // Only the write callback and its target change. The URL stays set on the handle, so the second
  // perform asks for the same file, and it must not raise the first exception again.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepingWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(thr.session->http.perform(h), CURLE_OK);
  EXPECT_EQ(body, kList);
  curl_easy_cleanup(h);
}

TEST_F(SignedList, WithoutAKeyOnlyTheListIsRequested) {
  KeepingRun run(w_, settings(false));
  runToEnd(run);
  EXPECT_EQ(run.listBytes, kList);
  EXPECT_EQ(server_->requests(), std::vector<std::string>{"GET\t/files.xml"});
  EXPECT_TRUE(msgbox::recorded().empty());
  EXPECT_TRUE(w_.startButton.Enabled());
}

TEST_F(SignedList, ASignedListIsAccepted) {
  put("files.xml.sig", key_.sign(kList));
  KeepingRun run(w_, settings(true));
  runToEnd(run);
  // Ed25519 signatures are deterministic, so signing the same bytes again gives the value that was
  // put on the server.
  EXPECT_EQ(run.signatureBytes, key_.sign(kList));
  EXPECT_EQ(server_->requests(),
            (std::vector<std::string>{"GET\t/files.xml", "GET\t/files.xml.sig"}));
  EXPECT_TRUE(msgbox::recorded().empty());
  EXPECT_NE(w_.statusLabel.Tag(), 3);
  EXPECT_TRUE(w_.startButton.Enabled());
}

// A signature reply that is not a plain 200 counts as no signature at all.
TEST_F(SignedList, MissingOrFailedSignatureRefusesTheList) {
  // The empty rule has to come first: the second pass writes a signature file that stays in the
  // document root.
  for (const std::string& rule : std::vector<std::string>{"", "/files.xml.sig status 500\n"}) {
    SCOPED_TRACE(rule);
    if (rule.empty()) {
      // no files.xml.sig on the server: a 404 page arrives
    } else {
      // The signature itself is valid here, so the status 500 is the only ground for refusing the
      // list.
      put("files.xml.sig", key_.sign(kList));
    }
    server_->setRules(rule);
    msgbox::clearRecorded();
    KeepingRun run(w_, settings(true));
    runToEnd(run);
    EXPECT_EQ(run.signatureBytes, "");
    const auto boxes = msgbox::recorded();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, MbIcon::Error);
    EXPECT_EQ(w_.statusLabel.Tag(), 3);
    EXPECT_EQ(w_.statusLabel.Caption(), "Could not update files");
    EXPECT_TRUE(w_.startButton.Enabled());
  }
}

TEST_F(SignedList, ASignatureOfOtherBytesIsRefused) {
  // One extra space gives a well-formed 64-byte signature that arrives whole and fails only when
  // checked against the list.
  put("files.xml.sig", key_.sign(kList + " "));
  KeepingRun run(w_, settings(true));
  runToEnd(run);
  EXPECT_EQ(run.signatureBytes.size(), 64u);
  EXPECT_EQ(w_.statusLabel.Tag(), 3);
  EXPECT_EQ(msgbox::recorded().size(), 1u);
}

}  // namespace

namespace {

// The list comes only from a whole 200 reply: a server's page in its place is never read as the
// list. What may go away (5xx, a cut, a stall) is asked again; what will not (404) is not.
TEST_F(SignedList, OnlyAWhole200ReplyIsTheList) {
  struct Case {
    const char* what;
    const char* rules;
    bool arrives;
    // Counts failed tries too: two 503 replies and then the list make 3, which is also where a run
    // gives up.
    size_t requests;
  };
  const Case cases[] = {
      {"503 page twice, then the list", "/files.xml status 503 times=2\n", true, 3},
      {"maintenance page with a 503 every time", "/files.xml status 503\n", false, 3},
      {"404 page", "/files.xml status 404\n", false, 1},
      {"cut once, then the list", "/files.xml close-after 5 times=1\n", true, 2},
      {"stalled once, then the list", "/files.xml stall 3 times=1\n", true, 2},
      {"cut at the same byte every time", "/files.xml close-after 5\n", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->setRules(c.rules);
    // The server outlives each pass, so its record is emptied to count this case's requests alone.
    server_->clearRequests();
    msgbox::clearRecorded();
    DownloadSettings s = settings(false);
    // Kept short so that the stalled case is soon given up and asked again.
    s.limits.stallTimeoutMs = 300;
    KeepingRun run(w_, s);
    runToEnd(run);
    EXPECT_EQ(run.listBytes, c.arrives ? kList : "");
    EXPECT_EQ(server_->requests().size(), c.requests);
    EXPECT_EQ(run.result.outcome, c.arrives ? RunOutcome::UpToDate : RunOutcome::ListNotFetched);
  }
}

TEST_F(SignedList, ASignatureAnswered503IsAskedAgain) {
  put("files.xml.sig", key_.sign(kList));
  server_->setRules("/files.xml.sig status 503 times=2\n");
  KeepingRun run(w_, settings(true));
  runToEnd(run);
  EXPECT_EQ(run.signatureBytes, key_.sign(kList));
  EXPECT_EQ(run.result.outcome, RunOutcome::UpToDate);
  EXPECT_TRUE(msgbox::recorded().empty());
}

// A server that sends without end cannot grow the list or the signature past their bounds.
TEST_F(SignedList, ListAndSignatureStopAtTheirSizeBounds) {
  // One byte past the bound, the smallest size that must be refused.
  std::string hugeSignature(signatureSizeLimit + 1, 'x');
  put("files.xml.sig", hugeSignature);
  KeepingRun run(w_, settings(true));
  runToEnd(run);
  EXPECT_EQ(run.signatureBytes, "");
  // The list itself arrived, so the outcome is ListNotTrusted and not ListNotFetched.
  EXPECT_EQ(run.result.outcome, RunOutcome::ListNotTrusted);
  // Refused, not asked again: a reply of that size will not change.
  EXPECT_EQ(server_->requests(),
            (std::vector<std::string>{"GET\t/files.xml", "GET\t/files.xml.sig"}));

  server_->setRules("/files.xml pad 5000\n");
  server_->clearRequests();
  DownloadSettings s = settings(false);
  // The padding of 5000 takes the reply past this bound of 4096.
  s.limits.listSize = 4096;
  KeepingRun tooLong(w_, s);
  runToEnd(tooLong);
  // Bytes received before the bound was hit may remain, so the size is checked and not emptiness.
  EXPECT_LE(static_cast<int64_t>(tooLong.listBytes.size()), s.limits.listSize);
  EXPECT_EQ(tooLong.result.outcome, RunOutcome::ListNotFetched);
  EXPECT_EQ(server_->requests(), std::vector<std::string>{"GET\t/files.xml"});
}

}  // namespace
