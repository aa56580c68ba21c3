// The decoding sink: reply bodies of consecutive bzip2 streams become verified files, however the
// body is cut into blocks; and the digest of a local file.
#include <bzlib.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/clock.h"
#include "framework/msgbox.h"
#include "framework/osfile.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"

using testsupport::RunWindow;

using testsupport::bz2;
using testsupport::md5Hex;
using testsupport::randomBytes;

namespace {

// Text-like bytes that compress about as well as game scripts and configuration do.
std::string textLike(size_t n, unsigned seed) {
  static const char* words[] = {"spawn", "npc", "item", "=",  "0",     "1",
                                "level", "{",   "}",    "\n", "quest", "reward",
                                "gold",  "map", "x",    "y",  "z",     "# comment"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % (sizeof words / sizeof *words)];
    s += ' ';
  }
  s.resize(n);
  return s;
}

struct Content {
  std::string path, data;
  bool wrongHash = false;
};

File entryFor(const Content& c) {
  std::string hash = md5Hex(c.data);
  if (c.wrongHash) hash = md5Hex(c.data + "!");
  return File(false, false, c.path, hash, static_cast<int64_t>(bz2(c.data).size()), 0);
}

std::string replyFor(const std::vector<Content>& contents) {
  std::string reply;
  for (const auto& c : contents) reply += bz2(c.data);
  return reply;
}

std::string readLocal(const std::string& path) {
  std::string bytes;
  if (!fsx::readWholeFile(path, bytes)) return "<missing>";
  return bytes;
}

// Compares without printing megabytes on a failure.
testing::AssertionResult sameBytes(const std::string& got, const std::string& expected) {
  if (got == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return testing::AssertionFailure()
         << got.size() << " bytes, expected " << expected.size() << ", first difference at " << at;
}

// A download phase driven directly on the test's (UI) thread, in an empty game folder.
struct Sink {
  RunWindow w;
  testsupport::TempFolder game;
  testsupport::CurrentFolder here{game.path()};
  TDownloaderThread thr{true, w.settings("http://127.0.0.1:1/"), &w.taskbarPtr, &w.storedTimestamp};
  std::vector<File> list;
  std::optional<DecodeSink> sink;

  // A new phase over these entries.
  void begin(std::vector<File> entries) {
    list = std::move(entries);
    thr.cursor = FetchCursor(list);
    sink.emplace(*thr.session, thr.cursor, thr);
    thr.doneBytes = 0;
    thr.totalBytes = 0;
    for (const File& f : list) thr.totalBytes += f.size;
    thr.sampleTick = perfCounter();
    thr.notInstalled.clear();
  }
  void begin(const std::vector<Content>& contents) {
    std::vector<File> entries;
    for (const auto& c : contents) entries.push_back(entryFor(c));
    begin(entries);
  }
  // Hands the reply over in blocks of `chunk` bytes, then the verified files go into place, as
  // at the end of a transfer; false at the first refused block.
  bool feed(const std::string& reply, size_t chunk) {
    bool taken = true;
    for (size_t at = 0; taken && at < reply.size(); at += chunk) {
      std::string block = reply.substr(at, chunk);
      taken = sink->take(block.data(), block.size());
    }
    settle();
    return taken;
  }
  bool pastLastEntry() const { return thr.cursor.atEnd(); }
  // The transfer is over: what the sink reported is shown, its verified files go into place.
  void settle() { (void)settleStagedFiles(&thr); }
};

std::vector<Content> threeFiles() {
  return {{"a.txt", textLike(150000, 1)}, {"b.bin", "abc"}, {"c.dat", randomBytes(40000, 2)}};
}

class ChunkSize : public testing::TestWithParam<size_t> {};

TEST_P(ChunkSize, GivesTheSameFilesAsOneBlock) {
  Sink s;
  const auto contents = threeFiles();
  s.begin(contents);
  ASSERT_TRUE(s.feed(replyFor(contents), GetParam()));
  for (const auto& c : contents) EXPECT_TRUE(sameBytes(readLocal(c.path), c.data)) << c.path;
  EXPECT_TRUE(msgbox::recorded().empty());
  EXPECT_EQ(s.thr.mismatches(), 0);
  EXPECT_TRUE(s.pastLastEntry());
  EXPECT_FALSE(s.thr.session->output.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Units, ChunkSize,
                         testing::Values(1, 2, 3, 4, 5, 9, 10, 11, 17, 1000, 16384, 65536,
                                         1 << 20));

TEST(DecodeWrite, EverySplitPointOfASmallReplyGivesTheSameFiles) {
  const std::vector<Content> contents = {
      {"one.txt", "hello world\n"}, {"two.txt", ""}, {"three.txt", std::string(300, 'z')}};
  const std::string reply = replyFor(contents);
  for (size_t cut = 1; cut < reply.size(); ++cut) {
    Sink s;
    s.begin(contents);
    std::string first = reply.substr(0, cut), second = reply.substr(cut);
    ASSERT_EQ(DecodeSink::write(first.data(), 1, first.size(), &*s.sink), first.size()) << cut;
    ASSERT_EQ(DecodeSink::write(second.data(), 1, second.size(), &*s.sink), second.size()) << cut;
    s.settle();
    for (const auto& c : contents) ASSERT_EQ(readLocal(c.path), c.data) << c.path << " cut " << cut;
    ASSERT_TRUE(msgbox::recorded().empty()) << cut;
    ASSERT_TRUE(s.pastLastEntry());
  }
}

TEST(DecodeWrite, ThreeStreamsLeaveTheFourthEntrysFileOpen) {
  Sink s;
  auto contents = threeFiles();
  auto entries = std::vector<File>{entryFor(contents[0]), entryFor(contents[1]),
                                   entryFor(contents[2]), entryFor({"d.txt", "later"})};
  s.begin(entries);
  ASSERT_TRUE(s.feed(replyFor(contents), 4096));
  for (const auto& c : contents) EXPECT_TRUE(sameBytes(readLocal(c.path), c.data)) << c.path;
  EXPECT_EQ(s.thr.mismatches(), 0);
  EXPECT_EQ(s.thr.cursor.index(), 3u);
  EXPECT_TRUE(s.thr.session->output.isOpen());
  EXPECT_EQ(readLocal("d.txt.orvtmp"), "");  // its temporary, waiting for its stream
  EXPECT_EQ(readLocal("d.txt"), "<missing>");
  EXPECT_EQ(s.w.statusLabel.Caption(), "Downloading d.txt");
  EXPECT_EQ(s.w.statusLabel.Tag(), -4);
  EXPECT_EQ(s.w.fileBar.Max(), s.list[3].size);

  // The next reply continues exactly there.
  ASSERT_TRUE(s.feed(bz2("later"), 3));
  EXPECT_EQ(readLocal("d.txt"), "later");
  EXPECT_TRUE(s.pastLastEntry());
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST(DecodeWrite, MismatchIsShownOnceTheOldFileStaysAndTheNextEntryIsStillWritten) {
  Sink s;
  std::vector<Content> contents = {{"Data\\first.txt", textLike(70000, 3), true},
                                   {"second.txt", "fine"}};
  ASSERT_TRUE(fsx::createDirectory("Data"));
  ASSERT_TRUE(fsx::writeWholeFile("Data/first.txt", "the player's working copy"));
  s.begin(contents);
  ASSERT_TRUE(s.feed(replyFor(contents), 1000));
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Hashes mismatch!");
  EXPECT_EQ(boxes[0].caption, "Data\\first.txt");
  EXPECT_EQ(boxes[0].icon, MbIcon::Error);
  EXPECT_EQ(s.thr.mismatches(), 1);
  // Never installed, and its temporary is gone.
  EXPECT_EQ(readLocal("Data/first.txt"), "the player's working copy");
  EXPECT_EQ(readLocal("Data/first.txt.orvtmp"), "<missing>");
  EXPECT_EQ(readLocal("second.txt"), "fine");
  EXPECT_TRUE(s.pastLastEntry());
}

TEST(DecodeWrite, ProgressFollowsTheReplyAndTheCurrentStream) {
  Sink s;
  std::vector<Content> contents = {{"a.txt", textLike(50000, 4)}, {"b.txt", randomBytes(9000, 5)}};
  s.begin(contents);
  s.w.speedLabel.SetCaption("stale");
  s.w.downloadLabel.SetVisible(false);
  const std::string reply = replyFor(contents);
  const size_t firstPart = static_cast<size_t>(s.list[0].size) + 100;
  ASSERT_TRUE(s.feed(reply.substr(0, firstPart), firstPart));
  EXPECT_TRUE(s.w.downloadLabel.Visible());
  EXPECT_TRUE(s.w.speedLabel.Visible());
  EXPECT_EQ(s.w.speedLabel.Caption(), "");
  EXPECT_EQ(s.sink->done(), static_cast<int64_t>(firstPart));
  EXPECT_EQ(s.w.totalBar.Position(), static_cast<int64_t>(firstPart));
  EXPECT_EQ(s.w.fileBar.Position(), 100);  // consumed of b's stream so far
  EXPECT_EQ(s.w.fileBar.Max(), s.list[1].size);
  EXPECT_EQ(s.w.downloadLabel.Caption(), formatProgress(s.sink->done(), s.thr.totalBytes));
  EXPECT_EQ(s.w.statusLabel.Caption(), "Downloading b.txt");
  EXPECT_EQ(s.thr.sampleBytes, 0);
}

TEST(DecodeWrite, ProgressIsShownAtMost25TimesASecondAndWhenThePhaseEnds) {
  Sink s;
  const auto contents = threeFiles();
  s.begin(contents);
  int shown = 0;
  s.w.downloadLabel.onInvalidate = [&](TControl&) { ++shown; };
  const std::string reply = replyFor(contents);
  const int64_t start = perfCounter();
  ASSERT_TRUE(s.feed(reply, 64));
  const double seconds = static_cast<double>(perfCounter() - start) / perfFrequency();
  const int chunks = static_cast<int>((reply.size() + 63) / 64);
  // Besides the timed updates: the labels shown at the start, and one per entry and at the end.
  EXPECT_LE(shown, static_cast<int>(seconds * 25) + 8)
      << chunks << " chunks in " << seconds << " s";
  EXPECT_LT(shown, chunks / 4);
  EXPECT_EQ(s.w.totalBar.Position(), static_cast<int64_t>(reply.size()));
  EXPECT_EQ(s.w.downloadLabel.Caption(), formatProgress(s.sink->done(), s.thr.totalBytes));
}

TEST(DecodeWrite, ServerTextFailsWithoutABoxAndTheEntryCanBeAskedForAgain) {
  Sink s;
  std::vector<Content> contents = {{"a.txt", "alpha"}, {"b.txt", textLike(80000, 6)}};
  s.begin(contents);
  const std::string message = "Missing b.txt.bz2";
  std::string block = bz2("alpha") + message;
  EXPECT_EQ(DecodeSink::write(block.data(), 1, block.size(), &*s.sink), 0u);
  s.settle();
  EXPECT_EQ(s.sink->bzStatus(), BZ_DATA_ERROR_MAGIC);
  EXPECT_TRUE(msgbox::recorded().empty());
  EXPECT_EQ(s.thr.session->http.lastReplyText.substr(s.thr.session->http.lastReplyText.size() -
                                                     message.size()),
            message);
  EXPECT_EQ(s.sink->done(), s.list[0].size);  // the stream before the text counts
  EXPECT_EQ(s.thr.cursor.index(), 1u);
  EXPECT_TRUE(s.thr.session->output.isOpen());
  EXPECT_EQ(readLocal("a.txt"), "alpha");

  // A repeated request answers from b on.
  ASSERT_TRUE(s.feed(bz2(contents[1].data), 777));
  EXPECT_TRUE(sameBytes(readLocal("b.txt"), contents[1].data));
  EXPECT_TRUE(s.pastLastEntry());
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST(DecodeWrite, ServerTextAsFirstDataLeavesThePhaseAtItsStart) {
  Sink s;
  std::vector<Content> contents = {{"a.txt", "alpha"}};
  s.begin(contents);
  std::string page = "<html><body>Service Unavailable</body></html>";
  EXPECT_EQ(DecodeSink::write(page.data(), 1, page.size(), &*s.sink), 0u);
  EXPECT_EQ(s.thr.session->http.lastReplyText, page);
  EXPECT_EQ(s.sink->done(), 0);
  EXPECT_TRUE(msgbox::recorded().empty());
  ASSERT_TRUE(s.feed(bz2("alpha"), 2));
  EXPECT_EQ(readLocal("a.txt"), "alpha");
  EXPECT_TRUE(s.pastLastEntry());
}

struct BadReplyCase {
  const char* name;
  int status;
};

class BadReply : public testing::TestWithParam<BadReplyCase> {};

// Bytes past the last listed stream are the server's fault: reported at once. A damaged stream
// may be a damaged transfer: the sink keeps the decoder's result for its caller, which fetches the
// entry again and shows it only when that cannot help; the old file is untouched either way.
TEST_P(BadReply, KeepsTheDecodersResultAndFails) {
  Sink s;
  std::vector<Content> contents = {{"a.txt", textLike(20000, 7)}};
  const bool trailing = GetParam().status == BZ_PARAM_ERROR;
  if (!trailing) {
    ASSERT_TRUE(fsx::writeWholeFile("a.txt", "old"));
  }
  s.begin(contents);
  std::string reply = bz2(contents[0].data);
  if (trailing) {
    reply += "tail";  // bytes after the last listed entry
  } else {
    reply[reply.size() / 2] ^= 0x55;  // damaged inside the block
  }
  EXPECT_EQ(DecodeSink::write(reply.data(), 1, reply.size(), &*s.sink), 0u);
  s.settle();
  const auto boxes = msgbox::recorded();
  const DownloadSession& session = *s.thr.session;
  if (trailing) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "BZ_Error: " + std::to_string(GetParam().status));
    EXPECT_EQ(boxes[0].icon, MbIcon::None);
    EXPECT_EQ(boxes[0].text.substr(0, 3), "BZh");  // the block itself, as text
    EXPECT_FALSE(session.output.isOpen());
    EXPECT_TRUE(sameBytes(readLocal("a.txt"), contents[0].data));
  } else {
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(session.http.failure, TransferFailure::DataError);
    EXPECT_EQ(session.http.failureCaption, "BZ_Error: " + std::to_string(GetParam().status));
    EXPECT_EQ(session.http.failureText.substr(0, 3), "BZh");
    EXPECT_EQ(readLocal("a.txt"), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(Units, BadReply,
                         testing::Values(BadReplyCase{"TrailingBytes", BZ_PARAM_ERROR},
                                         BadReplyCase{"DamagedStream", BZ_DATA_ERROR}),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy that brings more than its entry declares is stopped at once: within one decoded block of
// the listed size, or within one received chunk of the listed compressed size.
TEST(DecodeWrite, CopyLargerThanListedStopsWithinOneBlock) {
  struct Case {
    const char* what;
    std::string content;
    int64_t listedSize;  // -1: the copy's own
    int64_t listedUnpacked;
  };
  const Case cases[] = {
      {"decodes past its listed size", std::string(8 << 20, '\0'), -1, 1000},
      {"longer than its listed compressed size", randomBytes(200000, 11), 1000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sink s;
    ASSERT_TRUE(fsx::writeWholeFile("bomb.dat", "old"));
    File e = entryFor({"bomb.dat", c.content});
    if (c.listedSize >= 0) e.size = c.listedSize;
    e.unpackedSize = c.listedUnpacked;
    s.begin(std::vector<File>{e});
    const std::string reply = bz2(c.content);
    const size_t chunk = 16384;
    EXPECT_FALSE(s.feed(reply, chunk));
    const DownloadSession& session = *s.thr.session;
    EXPECT_EQ(session.http.failure, TransferFailure::TooLarge);
    EXPECT_NE(session.http.failureText.find("bomb.dat"), std::string::npos);
    if (c.listedUnpacked >= 0) {
      EXPECT_LE(session.output.decoded(),
                c.listedUnpacked + static_cast<int64_t>(BlockWriter::kBlockSize));
    } else {
      EXPECT_LE(session.streamInputTotal(), c.listedSize + static_cast<int64_t>(chunk));
    }
    int64_t written = 0;
    ASSERT_TRUE(fsx::fileSize("bomb.dat.orvtmp", written));
    EXPECT_LE(written, 1000);
    EXPECT_EQ(readLocal("bomb.dat"), "old");
    EXPECT_TRUE(msgbox::recorded().empty());  // the caller reports it, naming the file
  }
}

TEST(DecodeWrite, OwnExecutableGoesBesideItOnlyAsFirstEntryOfAPhase) {
  const std::string self = fsx::exeName();
  {
    Sink s;
    std::vector<Content> contents = {{self, "new launcher"}, {"x.txt", "x"}};
    s.begin(contents);
    ASSERT_TRUE(s.feed(replyFor(contents), 10));
    EXPECT_EQ(readLocal(self + ".new"), "new launcher");
    EXPECT_EQ(readLocal(self), "<missing>");
  }
  {
    Sink s;
    std::vector<Content> contents = {{"x.txt", "x"}, {self, "named like the launcher"}};
    s.begin(contents);
    ASSERT_TRUE(s.feed(replyFor(contents), 10));
    EXPECT_EQ(readLocal(self), "named like the launcher");
    EXPECT_EQ(readLocal(self + ".new"), "<missing>");
  }
  EXPECT_TRUE(msgbox::recorded().empty());
}

TEST(DecodeWrite, FirstFileThatCannotBeCreatedFailsWithAnErrorBox) {
  Sink s;
  std::vector<Content> contents = {{"no-such-folder\\a.txt", "a"}};
  s.begin(contents);
  const std::string reply = replyFor(contents);
  std::string block = reply;
  EXPECT_EQ(DecodeSink::write(block.data(), 1, block.size(), &*s.sink), 0u);
  s.settle();
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("no-such-folder\\a.txt"), std::string::npos);
  EXPECT_EQ(boxes[0].icon, MbIcon::Error);
  EXPECT_GT(std::stoul(boxes[0].caption), 0u);
}

TEST(DecodeWrite, LaterFileThatCannotBeCreatedFailsWithAPlainBox) {
  Sink s;
  std::vector<Content> contents = {{"a.txt", "a"}, {"no-such-folder\\b.txt", "b"}};
  s.begin(contents);
  std::string block = replyFor(contents);
  EXPECT_EQ(DecodeSink::write(block.data(), 1, block.size(), &*s.sink), 0u);
  s.settle();
  const auto boxes = msgbox::recorded();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "no-such-folder\\b.txt");
  EXPECT_EQ(boxes[0].icon, MbIcon::None);
  EXPECT_GT(std::stoul(boxes[0].caption), 0u);
  EXPECT_EQ(readLocal("a.txt"), "a");
}

#ifndef _WIN32
// A write the file system refuses: a full disk is said in words with the file's name, in the
// caption too, the same words as on Windows; any other refusal keeps the counts box. Either way
// nothing reaches the old file.
TEST(DecodeWrite, FailedWriteIsReportedAndTheOldFileStays) {
  enum class Fault { DeviceFull, SizeLimit, SmallDisk };
  struct Case {
    const char* what;
    Fault fault;
    const char* text;
    const char* caption;
  };
  const char* diskFullText = "a.txt\nThere is not enough space on the disk to write this file.";
  const Case cases[] = {
      {"full device (ENOSPC)", Fault::DeviceFull, diskFullText, "Not enough disk space"},
      {"file size limit", Fault::SizeLimit, "n = 1000, sizeof(buffer) - strm.avail_out = 65536",
       "27"},
      {"full disk", Fault::SmallDisk, diskFullText, "Not enough disk space"},  // last: may skip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder outer;
    const std::string folder = outer.path() + "game";
    ASSERT_TRUE(fsx::createDirectory(folder));
    bool mounted = false;
    if (c.fault == Fault::SmallDisk) {
      // A real full disk: a 64 KiB file system of its own (needs root).
      mounted = std::system(("mount -t tmpfs -o size=64k tmpfs " + orvtest::shellQuote(folder) +
                             " 2>/dev/null")
                                .c_str()) == 0;
      if (!mounted) GTEST_SKIP() << "no tmpfs mount here";
    }
    {
      Sink s;
      testsupport::CurrentFolder here(folder);
      ASSERT_TRUE(fsx::writeWholeFile("a.txt", "old"));
      // The temporary is the device that answers every write with ENOSPC.
      if (c.fault == Fault::DeviceFull)
        std::filesystem::create_symlink("/dev/full", "a.txt.orvtmp");
      const std::string content = randomBytes(300000, 9);
      s.begin(std::vector<File>{entryFor({"a.txt", content})});
      std::string reply = bz2(content);
      struct rlimit before {};
      getrlimit(RLIMIT_FSIZE, &before);
      if (c.fault == Fault::SizeLimit) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = before;
        limit.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      const size_t taken = DecodeSink::write(reply.data(), 1, reply.size(), &*s.sink);
      setrlimit(RLIMIT_FSIZE, &before);
      EXPECT_EQ(taken, 0u);
      s.settle();
      const auto boxes = msgbox::recorded();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.text);
      EXPECT_EQ(boxes[0].caption, c.caption);
      EXPECT_EQ(boxes[0].icon, MbIcon::Error);
      // The caller drops the entry: its temporary goes, the old file is as it was.
      s.thr.session->discardEntry(false);
      EXPECT_EQ(readLocal("a.txt"), "old");
      EXPECT_EQ(readLocal("a.txt.orvtmp"), "<missing>");
    }
    if (mounted) {
      EXPECT_EQ(std::system(("umount " + orvtest::shellQuote(folder)).c_str()), 0);
    }
  }
}
#endif

// --- a real reply: download.php through PHP's built-in server, in tiny pieces ---

TEST(DecodeWrite, RealBatchReplyInTinyPiecesBecomesVerifiedFiles) {
  if (!orvtest::phpAvailable()) GTEST_SKIP() << "php is not installed";
  const std::string docroot = orvtest::makeScratchDir("www");
  const std::vector<Content> contents = {{"Data\\big.txt", textLike(300000, 8)},
                                         {"Data\\Sub Dir\\small.bin", randomBytes(5000, 9)},
                                         {"top.cfg", "x=1\n"}};
  namespace fs = std::filesystem;
  for (const auto& c : contents) {
    std::string rel = c.path + ".bz2";
    for (char& ch : rel) ch = ch == '\\' ? '/' : ch;
    const fs::path p = fs::path(docroot) / fs::path(rel);
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(orvtest::writeFile(p.string(), bz2(c.data)));
  }
  orvtest::PhpServer server(docroot);
  ASSERT_TRUE(server.running()) << server.error();
  ASSERT_TRUE(server.installDownloadScript());
  server.setRules("/download.php chunk 5\n");

  Sink s;
  ASSERT_TRUE(fsx::createDirectories("Data\\Sub Dir"));
  s.begin(contents);
  std::string names;
  for (const auto& c : contents) names += (names.empty() ? "" : "*") + c.path + ".bz2";
  const std::string body = "files=" + escapeUrl(bz2(names));
  CURL* h = curl_easy_init();
  prepareFileTransfer(h, &s.thr, *s.sink);
  const std::string url = server.baseUrl() + "download.php";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_cleanup(h);
  s.settle();

  for (const auto& c : contents) EXPECT_TRUE(sameBytes(readLocal(c.path), c.data)) << c.path;
  EXPECT_TRUE(msgbox::recorded().empty());
  EXPECT_EQ(s.thr.mismatches(), 0);
  EXPECT_TRUE(s.pastLastEntry()) << s.thr.session->http.lastReplyText;
  EXPECT_EQ(s.sink->done(), s.thr.totalBytes);
  orvtest::removeTree(docroot);
}

// --- FileDigest ---

struct DigestCase {
  const char* name;
  std::string content;
};

class FileDigestOf : public testing::TestWithParam<DigestCase> {};

TEST_P(FileDigestOf, MatchesMd5OfTheContent) {
  testsupport::TempFolder dir;
  testsupport::CurrentFolder here(dir.path());
  ASSERT_TRUE(fsx::writeWholeFile("f.bin", GetParam().content));
  std::array<uint8_t, 16> md{};
  ASSERT_TRUE(FileDigest("f.bin", md));
  std::string hex;
  for (uint8_t b : md) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  EXPECT_EQ(hex, md5Hex(GetParam().content));
}

INSTANTIATE_TEST_SUITE_P(Units, FileDigestOf,
                         testing::Values(DigestCase{"Empty", ""}, DigestCase{"Abc", "abc"},
                                         DigestCase{"ExactlyOneBlock", randomBytes(65536, 10)},
                                         DigestCase{"SeveralBlocks",
                                                    randomBytes(3 * 65536 + 17, 11)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileDigest, FileThatCannotBeOpenedIsToldWithItsPathAndTheErrorCode) {
  RunWindow w;  // clears the recorded boxes
  testsupport::TempFolder dir;
  testsupport::CurrentFolder here(dir.path());
  std::array<uint8_t, 16> md{};
  std::optional<MessageRecord> box;
  EXPECT_FALSE(FileDigest("Data\\absent.pak", md, {}, &box));
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, "Data\\absent.pak");
  EXPECT_GT(std::stoul(box->caption), 0u);
  EXPECT_EQ(box->icon, MbIcon::None);
  EXPECT_TRUE(msgbox::recorded().empty());  // the caller shows it where it shows its boxes
}

// What a batch reply left behind, for comparing the two decoders.
struct SinkEnd {
  // The chunk the sink refused (chunks + 1: at the reply's end; 0: none). The parallel decoder
  // learns of a damaged block once the block is decoded, a few chunks later than the single one
  // does: the transfer stops later, with the same report and counts.
  size_t refusedAt = 0;
  TransferFailure failure = TransferFailure::None;
  std::string failureText, failureCaption, lastReplyText, boxes, files;
  int64_t doneBytes = 0, doneAtEntryStart = 0, decoded = 0;
  size_t current = 0;
  int mismatches = 0;
  int64_t parallelBytes = 0;
  int fallbacks = 0;
  bool operator==(const SinkEnd& o) const {
    return (refusedAt == 0) == (o.refusedAt == 0) && failure == o.failure &&
           failureText == o.failureText && failureCaption == o.failureCaption &&
           lastReplyText == o.lastReplyText && boxes == o.boxes && files == o.files &&
           doneBytes == o.doneBytes && doneAtEntryStart == o.doneAtEntryStart &&
           decoded == o.decoded && current == o.current && mismatches == o.mismatches;
  }
};

// A batch reply through the sink as perform hands it over, decoded on every core or not.
SinkEnd batchReply(const std::vector<File>& entries, const std::string& reply, size_t chunk,
                   bool parallel, size_t* mostHeld = nullptr) {
  RunWindow w;
  testsupport::TempFolder game;
  testsupport::CurrentFolder here{game.path()};
  DownloadSettings settings = w.settings("http://127.0.0.1:1/");
  settings.limits.parallelDecode = parallel;
  TDownloaderThread thr{true, settings, &w.taskbarPtr, &w.storedTimestamp};
  const std::vector<File>& list = entries;
  thr.cursor = FetchCursor(list);
  DecodeSink sink(*thr.session, thr.cursor, thr);
  for (const File& f : list) thr.totalBytes += f.size;
  thr.sampleTick = perfCounter();
  DownloadSession& s = *thr.session;
  CURL* handle = curl_easy_init();
  s.http.batchRequest = true;
  s.http.beginReply(handle);  // as inside perform
  s.http.takeHeaderLine("HTTP/1.1 200 OK\r\n");
  SinkEnd r;
  size_t index = 1;
  for (size_t at = 0; at < reply.size() && r.refusedAt == 0; at += chunk, ++index) {
    std::string block = reply.substr(at, chunk);
    if (!sink.take(block.data(), block.size())) r.refusedAt = index;
    if (mostHeld) *mostHeld = std::max(*mostHeld, sink.heldRecords());
  }
  if (!sink.finishParallel() && r.refusedAt == 0) r.refusedAt = index;
  (void)settleStagedFiles(&thr);  // as at the end of the transfer
  s.http.endReply();
  curl_easy_cleanup(handle);
  r.failure = s.http.failure;
  r.failureText = s.http.failureText;
  r.failureCaption = s.http.failureCaption;
  r.lastReplyText = s.http.lastReplyText;
  for (const MessageRecord& b : msgbox::recorded()) r.boxes += b.caption + ": " + b.text + "\n";
  for (const File& f : entries) r.files += f.path + "=" + md5Hex(readLocal(f.path)) + "\n";
  r.doneBytes = sink.done();
  r.doneAtEntryStart = sink.entryStartDone();
  r.decoded = s.output.decoded();
  r.current = thr.cursor.index();
  r.mismatches = thr.mismatches();
  r.parallelBytes = s.parallelBytes;
  r.fallbacks = s.parallelFallbacks;
  s.discardEntry(false);
  return r;
}

// A large file's stream that the parallel decoder gives up (here at a damaged block) is decoded
// again on one core from its kept copy. Inside the transfer only while that stays within the
// bound; past it the write callback stops the transfer (DecodeAgain) without decoding anything
// again, every byte received in the kept copy, for the fetch to decode outside the transfer.
TEST(DecodeWrite, LargeStreamGivenUpPastTheBoundIsNotDecodedAgainInsideTheTransfer) {
  const std::string content = textLike(3000000, 9);
  std::string copy = bz2(content);
  copy[copy.size() * 2 / 3] = static_cast<char>(copy[copy.size() * 2 / 3] ^ 0x40);
  struct Case {
    const char* what;
    int64_t bound;
    TransferFailure failure;
    int bzStatus;  // the single decoder's last result: it judged the damage only inside
  };
  const Case cases[] = {
      {"within the bound", int64_t{64} << 20, TransferFailure::DataError, BZ_DATA_ERROR},
      {"past the bound", 4096, TransferFailure::DecodeAgain, BZ_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow w;
    testsupport::TempFolder game;
    testsupport::CurrentFolder here{game.path()};
    DownloadSettings settings = w.settings("http://127.0.0.1:1/");
    settings.limits.largeFile = 1000;
    settings.limits.fallbackInTransfer = c.bound;
    TDownloaderThread thr{true, settings, &w.taskbarPtr, &w.storedTimestamp};
    const std::vector<File> list = {entryFor({"big.pak", content})};
    thr.cursor = FetchCursor(list);
    DecodeSink sink(*thr.session, thr.cursor, thr);
    thr.totalBytes = list[0].size;
    thr.sampleTick = perfCounter();
    DownloadSession& s = *thr.session;
    CURL* handle = curl_easy_init();
    s.keepCompressed = true;  // a GET that keeps its compressed bytes
    s.http.replyLimit = {list[0].path, list[0].size};
    s.http.beginReply(handle);  // as inside perform
    s.http.takeHeaderLine("HTTP/1.1 200 OK\r\n");
    size_t delivered = 0;
    bool refused = false;
    for (size_t at = 0; at < copy.size() && !refused; at += 16384) {
      std::string block = copy.substr(at, 16384);
      delivered += block.size();
      refused = !sink.take(block.data(), block.size());
    }
    if (!refused) refused = !sink.finishParallel();
    s.http.endReply();
    curl_easy_cleanup(handle);
    EXPECT_TRUE(refused);
    EXPECT_EQ(s.http.failure, c.failure);
    EXPECT_EQ(sink.bzStatus(), c.bzStatus);
    EXPECT_EQ(s.parallelFallbacks, 1);
    int64_t kept = 0;
    ASSERT_TRUE(fsx::fileSize("big.pak.orvbz2", kept));
    EXPECT_EQ(kept, kKeptHeaderSize + static_cast<int64_t>(delivered));
    s.finish();
  }
}

// A server that sends its reply in tiny pieces cannot make the sink keep a record per piece: the
// pieces of a stream held for a fallback are joined into a few records.
TEST(DecodeWrite, TinyPiecesOfAStreamAreHeldInFewRecords) {
  const std::vector<Content> contents = {{"a.txt", textLike(600000, 5)}, {"b.bin", "abc"}};
  std::vector<File> entries;
  for (const auto& c : contents) entries.push_back(entryFor(c));
  const std::string reply = replyFor(contents);
  size_t mostHeld = 0;
  const SinkEnd r = batchReply(entries, reply, 7, true, &mostHeld);
  EXPECT_EQ(r.refusedAt, 0u);
  EXPECT_EQ(r.fallbacks, 0);
  EXPECT_EQ(r.files, "a.txt=" + md5Hex(contents[0].data) + "\nb.bin=" + md5Hex("abc") + "\n");
  // Tens of thousands of pieces: no more records than libcurl's buffers would have made.
  EXPECT_LE(mostHeld, reply.size() / CURL_MAX_WRITE_SIZE + 2) << reply.size() / 7 << " pieces";
}

// Decoded on every core, a batch reply ends exactly as the single decoder ends it: the same
// files, boxes, failure with the same chunk's text, and counts, whatever is wrong with the reply.
TEST(DecodeWrite, ParallelDecodingEndsBatchRepliesAsTheSingleDecoder) {
  const std::vector<Content> contents = {{"a.txt", textLike(2500000, 1)},
                                         {"b.bin", "abc"},
                                         {"c.dat", randomBytes(40000, 2)},
                                         {"z.bin", std::string(3000000, '\0')},
                                         {"e.txt", ""}};
  std::vector<File> entries;
  for (const auto& c : contents) entries.push_back(entryFor(c));
  const std::string reply = replyFor(contents);
  const size_t a = bz2(contents[0].data).size();
  auto flipped = [&](size_t at) {
    std::string r = reply;
    r[at] = static_cast<char>(r[at] ^ 0x40);
    return r;
  };
  struct Case {
    const char* what;
    std::string reply;
    std::function<void(std::vector<File>&)> change;
  };
  const Case cases[] = {
      {"whole", reply, nullptr},
      {"damaged in the first file's second block", flipped(a / 2), nullptr},
      {"damaged in the first file's first block", flipped(300), nullptr},
      {"damaged in the block of zeros", flipped(reply.size() - 60), nullptr},
      {"cut inside the first file", reply.substr(0, a - 1000), nullptr},
      {"cut inside the third stream", reply.substr(0, a + 60), nullptr},
      {"a text in place of the second stream", reply.substr(0, a) + "Missing b.bin", nullptr},
      {"bytes past the last stream", reply + "padding", nullptr},
      {"a stream longer than listed", reply, [](std::vector<File>& e) { e[0].size = 100000; }},
      {"decodes to more than listed", reply,
       [](std::vector<File>& e) { e[3].unpackedSize = 1000000; }},
      {"a digest that differs", reply, [](std::vector<File>& e) { e[2].hash = e[1].hash; }},
  };
  for (const Case& c : cases) {
    std::vector<File> listed = entries;
    if (c.change) c.change(listed);
    for (size_t chunk : {size_t{16384}, size_t{100000}}) {
      SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
      const SinkEnd single = batchReply(listed, c.reply, chunk, false);
      const SinkEnd parallel = batchReply(listed, c.reply, chunk, true);
      EXPECT_GE(parallel.refusedAt, single.refusedAt);
      EXPECT_EQ(parallel.failure, single.failure);
      EXPECT_EQ(parallel.failureCaption, single.failureCaption);
      EXPECT_EQ(parallel.boxes.size(), single.boxes.size());
      EXPECT_EQ(parallel.files, single.files);
      EXPECT_EQ(parallel.doneBytes, single.doneBytes);
      EXPECT_EQ(parallel.doneAtEntryStart, single.doneAtEntryStart);
      EXPECT_EQ(parallel.current, single.current);
      EXPECT_TRUE(parallel == single);
      EXPECT_EQ(single.parallelBytes, 0);
      // Only what the single decoder must judge goes to it.
      const bool judged =
          c.reply != reply || (c.change && std::string(c.what) != "a digest that differs");
      EXPECT_EQ(parallel.fallbacks, judged ? 1 : 0);
      if (!judged) {
        size_t all = 0;
        for (const auto& content : contents) all += content.data.size();
        EXPECT_EQ(parallel.parallelBytes, static_cast<int64_t>(all));
      }
    }
  }
}

}  // namespace
