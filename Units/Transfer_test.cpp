// The transfer layer: size and speed texts, the list transfer's callbacks, and real HTTP and
// HTTPS transfers against servers on 127.0.0.1.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/clock.h"
#include "framework/msgbox.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"

using testsupport::RunWindow;

namespace {

struct SpeedCase {
  double bytesPerSecond;
  const char* text;
};

class FormatSpeed : public testing::TestWithParam<SpeedCase> {};

TEST_P(FormatSpeed, Text) { EXPECT_EQ(formatSpeed(GetParam().bytesPerSecond), GetParam().text); }

// The unit is chosen before rounding: 999.6 is still below 1000, so it stays in B/s and prints as
// 1000. In the same way 999999 stays in KB/s.
INSTANTIATE_TEST_SUITE_P(Units, FormatSpeed,
                         testing::Values(SpeedCase{0, "0 B/s"}, SpeedCase{999.4, "999 B/s"},
                                         SpeedCase{999.6, "1000 B/s"}, SpeedCase{1000, "1 KB/s"},
                                         SpeedCase{999999, "1000 KB/s"},
                                         SpeedCase{2500000, "2.5 MB/s"}));

struct ProgressCase {
  int64_t done, total;
  const char* text;
};

class FormatProgress : public testing::TestWithParam<ProgressCase> {};

TEST_P(FormatProgress, Text) {
  EXPECT_EQ(formatProgress(GetParam().done, GetParam().total), GetParam().text);
}

// The share is cut, not rounded: 999999999 of 2000000000 is 49.99%, shown as 49%, while the size
// beside it rounds up to 1000 MB. Exactly 1000000000 stays in MB because formatProgress changes
// unit only above it.
INSTANTIATE_TEST_SUITE_P(
    Units, FormatProgress,
    testing::Values(ProgressCase{123456789, 2500000000, "123 MB of 2.5 GB (4%)"},
                    ProgressCase{1000000000, 1000000000, "1000 MB of 1000 MB (100%)"},
                    ProgressCase{999999999, 2000000000, "1000 MB of 2.0 GB (49%)"},
                    ProgressCase{2500000001, 2500000001, "2.5 GB of 2.5 GB (100%)"},
                    // Nothing expected: no division, the share reads 0%.
                    ProgressCase{0, 0, "0 MB of 0 MB (0%)"},
                    ProgressCase{5000000, 0, "5 MB of 0 MB (0%)"}));

// Here the boundary itself belongs to the larger unit, so 1000000000 reads 1.0 GB where
// formatProgress says 1000 MB.
TEST(FormatSize, UnitsOfAThousandChangeAtTheirOwnBoundary) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 KB"},
               {4096, "4 KB"},
               {999999, "1000 KB"},
               {1000000, "1.0 MB"},
               {3006464, "3.0 MB"},
               {999999999, "1000.0 MB"},
               {1000000000, "1.0 GB"},
               {12345678901, "12.3 GB"}};
  for (const auto& c : cases) EXPECT_EQ(formatSize(c.bytes), c.text) << c.bytes;
}

TEST(EscapeUrl, KeepsUnreservedAndEncodesEverythingElseLikeLibcurl) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The length is passed because the string starts with a zero byte, which would otherwise end it
  // at once. The result is libcurl's allocation and goes back through curl_free.
  char* expected = curl_easy_escape(nullptr, all.data(), static_cast<int>(all.size()));
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(escapeUrl(all), expected);
  curl_free(expected);
  EXPECT_EQ(escapeUrl("Data/Sub Dir/a~b_c-d.e"), "Data%2FSub%20Dir%2Fa~b_c-d.e");
  // The literal is split before the d because d is a hex digit: "\xB3d" would be read as one
  // escape.
  EXPECT_EQ(escapeUrl("\xC5\x81\xC3\xB3"
                      "d"
                      "\xC5\xBA"),
            "%C5%81%C3%B3d%C5%BA");
}

// A run object whose callbacks are driven directly on the test's (UI) thread.
struct DirectRun {
  // Declared before thr, which is built from pointers into it and is destroyed first.
  RunWindow w;
  TDownloaderThread thr{true, w.settings("http://127.0.0.1:1/"), &w.taskbarPtr, &w.storedTimestamp};
  DirectRun() {
    // listData dereferences this stream without a check, so it must exist before the first data
    // call.
    thr.listStream = std::make_unique<TMemoryStream>();
    // The start of the mean speed that listData shows.
    thr.sampleTick = perfCounter();
    thr.session->http.takeHeaderLine("HTTP/1.1 200 OK");  // as the reply's first header
  }
  // Returns what the callback returned. libcurl takes any count other than the one it passed as an
  // error and ends the transfer.
  size_t header(const std::string& line) {
    std::string copy = line;  // libcurl's lines are not terminated; neither is this one
    return onHeader(copy.data(), 1, copy.size(), &thr);
  }
  size_t data(const std::string& bytes) {
    std::string copy = bytes;
    return onListData(copy.data(), 1, copy.size(), &thr);
  }
};

struct HeaderCase {
  const char* line;
  int64_t expectedMax;  // -1: the bars keep their Max
};

class OnHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(OnHeader, SetsBothBarsOnlyForAnExactCaseLength) {
  DirectRun r;
  // A start at 7 tells a bar that was set back to 0 from one that was left alone.
  r.w.fileBar.SetPosition(7);
  r.w.totalBar.SetPosition(7);
  const std::string line = GetParam().line;
  // A line without a usable length is still accepted whole, so it cannot end the transfer.
  EXPECT_EQ(r.header(line), line.size());
  if (GetParam().expectedMax < 0) {
    // 100 is the Max of a fresh bar.
    EXPECT_EQ(r.w.fileBar.Max(), 100);
    EXPECT_EQ(r.w.totalBar.Max(), 100);
    EXPECT_EQ(r.w.totalBar.Position(), 7);
  } else {
    EXPECT_EQ(r.w.fileBar.Max(), GetParam().expectedMax);
    EXPECT_EQ(r.w.totalBar.Max(), GetParam().expectedMax);
    EXPECT_EQ(r.w.fileBar.Position(), 0);
    EXPECT_EQ(r.w.totalBar.Position(), 0);
  }
}

// The name is matched by exact case. White space and one plus sign are skipped before the digits,
// since std::from_chars takes neither. In the line with no value the skipping also eats the line
// end, so no digits are found. 9876543210 needs more than 32 bits and has no line end after it.
INSTANTIATE_TEST_SUITE_P(Units, OnHeader,
                         testing::Values(HeaderCase{"Content-Length: 2000000\r\n", 2000000},
                                         HeaderCase{"Content-Length:\t  +42\r\n", 42},
                                         HeaderCase{"Content-Length: 9876543210", 9876543210},
                                         HeaderCase{"content-length: 2000000\r\n", -1},
                                         HeaderCase{"CONTENT-LENGTH: 2000000\r\n", -1},
                                         HeaderCase{"Content-Length: \r\n", -1},
                                         HeaderCase{"Content-Length: abc\r\n", -1},
                                         HeaderCase{"HTTP/1.1 200 OK\r\n", -1},
                                         HeaderCase{"\r\n", -1}));

TEST(OnListData, SizeTextAndBarsFollowTheReceivedBytes) {
  DirectRun r;
  r.header("Content-Length: 2000000\r\n");
  EXPECT_EQ(r.data(std::string(1000000, 'x')), 1000000u);
  EXPECT_EQ(r.data(std::string(234567, 'y')), 234567u);
  EXPECT_EQ(r.w.downloadLabel.Caption(), "1.2 MB of 2.0 MB");
  EXPECT_EQ(r.w.fileBar.Position(), 1234567);
  EXPECT_EQ(r.w.fileBar.Max(), 2000000);
  EXPECT_EQ(r.w.totalBar.Position(), 1234567);
  EXPECT_EQ(r.w.totalBar.Max(), 2000000);
  EXPECT_EQ(r.thr.listStream->Size(), 1234567);
  // Four bytes across the seam of the two pieces: the second was appended right behind the first.
  EXPECT_EQ(r.thr.listStream->Bytes().substr(999998, 4), "xxyy");
}

// A list arriving in many small pieces calls the window once per hundredth of its length and
// 25 times a second at most, and ends showing its last byte. Each call shows the total position
// to the taskbar, which counts them.
TEST(OnListData, TheWindowIsCalledPerHundredthAndAtMost25TimesASecond) {
  DirectRun r;
  r.header("Content-Length: 2000000\r\n");
  // The header has already updated the window, so only the calls made for data are counted below.
  r.w.taskbar.clear();
  const int64_t start = perfCounter();
  for (int i = 0; i < 2000; ++i) r.data(std::string(1000, 'x'));
  const double seconds = static_cast<double>(perfCounter() - start) / perfFrequency();
  const size_t shown = r.w.taskbar.calls().size();
  // A hundredth of 2,000,000 is 20,000 bytes, so 2,000 pieces of 1,000 pass 100 steps. One call
  // per 40 ms adds 25 for each second the loop took, and 2 are slack.
  EXPECT_LE(shown, 100 + static_cast<size_t>(seconds * 25) + 2) << seconds << " s";
  EXPECT_EQ(r.w.downloadLabel.Caption(), "2.0 MB of 2.0 MB");
  EXPECT_EQ(r.w.totalBar.Position(), 2000000);
  EXPECT_EQ(r.w.fileBar.Position(), 2000000);
  ASSERT_FALSE(r.w.taskbar.calls().empty());
  EXPECT_EQ(r.w.taskbar.calls().back().done, 2000000u);
}

TEST(OnListData, WithoutALengthTheSizeTextShowsTheBarsPreviousMax) {
  DirectRun r;
  // The lower-case name is not recognised, so Max stays at 100. A hundredth of that is 1 byte, so
  // each piece that arrives updates the window.
  r.header("content-length: 2000000\r\n");
  r.data(std::string(300000, 'x'));
  EXPECT_EQ(r.w.downloadLabel.Caption(), "0.3 MB of 0.0 MB");  // Max 100 of the fresh bar
  EXPECT_EQ(r.w.totalBar.Max(), 100);
  EXPECT_EQ(r.w.totalBar.Position(), 300000);
}

TEST(OnListData, SpeedIsTheMeanSinceTheTransferBegan) {
  DirectRun r;
  // Started exactly two seconds ago, as far as the counter is concerned.
  r.thr.sampleTick = perfCounter() - 2 * r.thr.tickFrequency;
  r.data(std::string(4000000, 'x'));
  // 4 MB over a little more than two seconds (a loaded machine adds to the "little").
  const std::string& text = r.w.speedLabel.Caption();
  // Checked before the number is read, because std::stod stops at the unit and would take 2.0 KB/s
  // for 2.0 as well.
  EXPECT_THAT(text, testing::EndsWith(" MB/s"));
  const double mbps = std::stod(text);
  EXPECT_LE(mbps, 2.0) << text;
  // Leaves room for a delay: 1.5 is still shown when about 2.7 s have passed instead of 2.
  EXPECT_GE(mbps, 1.5) << text;
}

// The first call comes within a second of sampleTick and must leave both the text and the sample's
// start alone. The second comes four seconds after it and must replace both.
TEST(SampleSpeed, ChangesTheTextAtMostOnceASecond) {
  DirectRun r;
  r.thr.pendingFields.setSpeedText("old");
  r.thr.sampleTick = perfCounter();
  r.thr.doneBytes = 5000;
  sampleSpeed(&r.thr);
  EXPECT_EQ(r.thr.pendingFields.speedText, "old");
  EXPECT_EQ(r.thr.sampleBytes, 0);

  // 3,901,000 - 1,000 bytes over 4 s is 975 KB/s. The lower bound of 800 allows for a call that
  // comes up to about 0.8 s late.
  const int64_t start = perfCounter() - 4 * r.thr.tickFrequency;
  r.thr.sampleTick = start;
  r.thr.sampleBytes = 1000;
  // 3.9 MB in at least four seconds: under 1,000 KB/s even when both counter readings fall in
  // one tick (Wine's counter), where exactly 4 MB would read "1.0 MB/s".
  r.thr.doneBytes = 3901000;
  sampleSpeed(&r.thr);
  const std::string& text = r.thr.pendingFields.speedText;
  EXPECT_THAT(text, testing::EndsWith(" KB/s"));
  const double kbps = std::stod(text);
  EXPECT_LE(kbps, 1000) << text;
  EXPECT_GE(kbps, 800) << text;
  EXPECT_GT(r.thr.sampleTick, start);
  // The sample's start moves up to the bytes done, so the next speed covers only what comes after.
  EXPECT_EQ(r.thr.sampleBytes, 3901000);
}

// --- the list transfer of a real run against PHP's built-in server ---

// Not a list (the reader refuses it afterwards), in short lines.
std::string notAList(size_t n) {
  std::string s;
  while (s.size() < n) s += std::string(99, 'x') + "\n";
  // The loop adds whole lines of 100 bytes and may overshoot by up to 99; the cut makes the length
  // exactly n, which the bars are compared with.
  s.resize(n);
  return s;
}

// What the window showed right after the list transfer.
struct AfterList {
  int64_t fileMax = 0, filePosition = 0, totalMax = 0, totalPosition = 0;
  std::string sizeText;
};

// Takes its snapshot between the list transfer and the rest of the run, which may change the bars
// and labels again. It keeps references only, so the window and the result must outlive it.
class ListProbe : public TDownloaderThread {
 public:
  ListProbe(const DownloadSettings& s, RunWindow& w, AfterList& out)
      : TDownloaderThread(true, s, &w.taskbarPtr, &w.storedTimestamp), w_(w), out_(out) {}

 protected:
  bool fetchList() override {
    const bool ok = TDownloaderThread::fetchList();
    // The controls belong to the window's thread. Synchronize reads them there while this thread
    // waits, so out_ is complete before the run goes on.
    Synchronize([this] {
      out_.fileMax = w_.fileBar.Max();
      out_.filePosition = w_.fileBar.Position();
      out_.totalMax = w_.totalBar.Max();
      out_.totalPosition = w_.totalBar.Position();
      out_.sizeText = w_.downloadLabel.Caption();
    });
    return ok;
  }

 private:
  RunWindow& w_;
  AfterList& out_;
};

class ListTransfer : public testing::Test {
 protected:
  void SetUp() override {
    if (!orvtest::phpAvailable()) GTEST_SKIP() << "php is not installed";
    docroot_ = orvtest::makeScratchDir("www");
    server_ = std::make_unique<orvtest::PhpServer>(docroot_);
    ASSERT_TRUE(server_->running()) << server_->error();
  }
  void TearDown() override {
    // The server goes first, since its folder may not be removable while a process still uses it.
    server_.reset();
    orvtest::removeTree(docroot_);
  }
  // A failed assertion here leaves only put(), not the test that called it.
  void put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(orvtest::writeFile(docroot_ + sep() + name, bytes));
  }
  static std::string sep() {
#ifdef _WIN32
    return "\\";
#else
    return "/";
#endif
  }
  // Runs one update run against the server from an empty game folder.
  AfterList run(RunWindow& w) {
    // Locals are destroyed in reverse order: the run first, then the result it writes to, then the
    // current folder's guard, and the game folder last.
    testsupport::TempFolder game;
    testsupport::CurrentFolder here(game.path());
    AfterList after;
    ListProbe thr(w.settings(server_->baseUrl()), w, after);
    EXPECT_TRUE(testsupport::runToEnd(thr));
    return after;
  }

  std::string docroot_;
  std::unique_ptr<orvtest::PhpServer> server_;
};

TEST_F(ListTransfer, ProgressFollowsTheAnnouncedLengthWhileTheListArrives) {
  put("files.xml", notAList(2000000));
  server_->setRules("/files.xml chunk 65536\n");
  RunWindow w;
  std::vector<std::string> sizeTexts, speedTexts;
  w.downloadLabel.onInvalidate = [&](TControl&) {
    // An empty caption carries no size, and the suffix check below would fail on it.
    if (!w.downloadLabel.Caption().empty()) sizeTexts.push_back(w.downloadLabel.Caption());
  };
  w.speedLabel.onInvalidate = [&](TControl&) { speedTexts.push_back(w.speedLabel.Caption()); };
  const AfterList after = run(w);

  ASSERT_GE(sizeTexts.size(), 3u);
  // The length arrives before the body, so every size text measures against it.
  for (const auto& t : sizeTexts) EXPECT_EQ(t.substr(t.size() - 9), "of 2.0 MB") << t;
  EXPECT_EQ(after.sizeText, "2.0 MB of 2.0 MB");
  EXPECT_EQ(after.fileMax, 2000000);
  EXPECT_EQ(after.totalMax, 2000000);
  EXPECT_EQ(after.filePosition, 2000000);
  EXPECT_EQ(after.totalPosition, 2000000);
  // How fast the pieces arrive depends on the machine, so one speed text is enough. "B/s" also
  // matches KB/s and MB/s.
  bool sawSpeed = false;
  for (const auto& t : speedTexts) sawSpeed = sawSpeed || t.find("B/s") != std::string::npos;
  EXPECT_TRUE(sawSpeed);
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Error in XML file!");
  // The refused list ends the run: no file is asked for after it.
  EXPECT_EQ(server_->requests(), std::vector<std::string>{"GET\t/files.xml"});
}

TEST_F(ListTransfer, LowerCaseLengthHeaderLeavesTheBarsMax) {
  put("files.xml", notAList(300000));
  server_->setRules("/files.xml lowercase-length\n");
  RunWindow w;
  const AfterList after = run(w);
  // The body arrives whole all the same; only the Max that the bars and the text measure against
  // is the old one, and 100 bytes read as 0.0 MB.
  EXPECT_EQ(after.totalMax, 100);
  EXPECT_EQ(after.fileMax, 100);
  EXPECT_EQ(after.totalPosition, 300000);
  EXPECT_EQ(after.sizeText, "0.3 MB of 0.0 MB");
}

// A server's page is never read as the list: the list did not arrive.
TEST_F(ListTransfer, NotFoundPageIsNotReadAsTheList) {
  // Nothing was put into the server's folder, so the request for files.xml finds no file.
  RunWindow w;
  run(w);
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "files.xml");
  EXPECT_EQ(boxes[0].caption, "Unable to download...");
  EXPECT_EQ(w.statusLabel.Caption(), "Could not update files");
  EXPECT_TRUE(w.startButton.Enabled());
}

struct FailureCase {
  const char* rules;
};

// ListTransfer already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ListTransferFailure : public ListTransfer, public testing::WithParamInterface<FailureCase> {};

TEST_P(ListTransferFailure, ShowsUnableToDownloadAndStatus3) {
  put("files.xml", notAList(100000));
  server_->setRules(GetParam().rules);
  RunWindow w;
  run(w);
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "files.xml");
  EXPECT_EQ(boxes[0].caption, "Unable to download...");
  EXPECT_EQ(boxes[0].icon, MbIcon::Error);
  EXPECT_EQ(w.statusLabel.Caption(), "Could not update files");
  EXPECT_EQ(w.statusLabel.Tag(), 3);
  EXPECT_TRUE(w.startButton.Enabled());
  EXPECT_TRUE(w.checkButton.Enabled());
}

// One reply breaks off after part of the 100,000 bytes, the other before any of them; both must
// end in the same message and status.
INSTANTIATE_TEST_SUITE_P(Units, ListTransferFailure,
                         testing::Values(FailureCase{"/files.xml close-after 5000\n"},
                                         FailureCase{"/files.xml close-after 0\n"}));

TEST(ListTransferUnreachable, ShowsUnableToDownload) {
  const int port = orvtest::freeLoopbackPort();  // nobody listens there
  RunWindow w;
  testsupport::TempFolder game;
  testsupport::CurrentFolder here(game.path());
  TDownloaderThread thr(true, w.settings("http://127.0.0.1:" + std::to_string(port) + "/"),
                        &w.taskbarPtr, &w.storedTimestamp);
  ASSERT_TRUE(testsupport::runToEnd(thr));
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "files.xml");
  EXPECT_EQ(boxes[0].caption, "Unable to download...");
  EXPECT_EQ(w.statusLabel.Tag(), 3);
}

// --- HTTPS: certificate and host name checks ---

class Https : public testing::Test {
 protected:
  // The certificates are made once and shared by the suite's tests. Without openssl pki_ stays
  // null and SetUp skips each test; when making them fails, the reason stays in pkiError_ and
  // SetUp fails each test with it.
  static void SetUpTestSuite() {
    if (!orvtest::opensslAvailable()) return;
    pki_ = new orvtest::TestPki;
    docroot_ = orvtest::makeScratchDir("tls-www");
    if (!pki_->make(pkiError_)) return;
    (void)orvtest::writeFile(
        docroot_ + (pki_->dir.find('\\') != std::string::npos ? "\\" : "/") + "files.xml",
        "<files/>\n");
  }
  static void TearDownTestSuite() {
    // The folder's path is held by pki_, so the removal comes before the delete.
    if (pki_) orvtest::removeTree(pki_->dir);
    orvtest::removeTree(docroot_);
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    if (!orvtest::opensslAvailable()) GTEST_SKIP() << "openssl is not installed";
    ASSERT_TRUE(pkiError_.empty()) << pkiError_;
  }

  // One GET of files.xml with the engine's set-up; the test CA is trusted for this handle only.
  static CURLcode fetch(const std::string& cert, const std::string& key, bool skipPeer,
                        bool skipHost, std::string& body) {
    orvtest::TlsServer server(docroot_, cert, key);
    EXPECT_TRUE(server.running()) << server.error();
    RunWindow w;
    DownloadSettings s = w.settings(server.baseUrl());
    s.skipPeerCheck = skipPeer;
    s.skipHostCheck = skipHost;
    TDownloaderThread thr(true, s, &w.taskbarPtr, &w.storedTimestamp);
    thr.listStream = std::make_unique<TMemoryStream>();
    CURL* h = curl_easy_init();
    // Brings the certificate switches from the settings and the list's data callback. The header
    // callback stays the one for file transfers, so no length reaches the bars.
    prepareTransfer(h, &thr, onListData);
    const std::string url = server.baseUrl() + "files.xml";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Set after prepareTransfer, because a later setting of the same option replaces an earlier
    // one.
    curl_easy_setopt(h, CURLOPT_CAINFO, pki_->caCert.c_str());
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    // Assigned after a failure too, so a test that reuses one string sees only what the latest
    // call received.
    body = thr.listStream->Bytes();
    return rc;
  }

  static orvtest::TestPki* pki_;
  static std::string docroot_, pkiError_;
};

// Static members need a definition outside the class. The null also tells TearDownTestSuite that
// no certificates were made.
orvtest::TestPki* Https::pki_ = nullptr;
std::string Https::docroot_, Https::pkiError_;

TEST_F(Https, CertificateFromATrustedAuthorityWorks) {
  std::string body;
  EXPECT_EQ(fetch(pki_->goodCert, pki_->goodKey, false, false, body), CURLE_OK);
  EXPECT_EQ(body, "<files/>\n");
}

// The host check alone makes no difference: with it off the certificate still fails. With only the
// peer check off the transfer works although the host name is still compared, so the certificate
// does name this host.
TEST_F(Https, SelfSignedCertificateFailsUnlessThePeerCheckIsOff) {
  std::string body;
  EXPECT_NE(fetch(pki_->selfCert, pki_->selfKey, false, false, body), CURLE_OK);
  // The handshake fails before a request is sent, so not one byte of the list arrives.
  EXPECT_EQ(body, "");
  EXPECT_NE(fetch(pki_->selfCert, pki_->selfKey, false, true, body), CURLE_OK);
  EXPECT_EQ(fetch(pki_->selfCert, pki_->selfKey, true, false, body), CURLE_OK);
  EXPECT_EQ(body, "<files/>\n");
}

// The counterpart of the self-signed case: the peer check stays on throughout, so the second fetch
// also shows that the certificate's authority is accepted and the name was the only obstacle.
TEST_F(Https, CertificateForAnotherHostFailsUnlessTheHostCheckIsOff) {
  std::string body;
  EXPECT_NE(fetch(pki_->wrongHostCert, pki_->wrongHostKey, false, false, body), CURLE_OK);
  EXPECT_EQ(fetch(pki_->wrongHostCert, pki_->wrongHostKey, false, true, body), CURLE_OK);
  EXPECT_EQ(body, "<files/>\n");
}

}  // namespace
