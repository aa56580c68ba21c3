// The headless driver against a folder published with orv-publish and served by PHP's built-in
// server with the project's download.php.
#include "tools/headless/headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "framework/folderlock.h"
#include "framework/process.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"
#include "tools/common/Amounts.h"
#include "tools/publisher/publisher.h"

namespace fs = std::filesystem;

namespace {

fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string asUtf8(const fs::path& p) {
  const auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Every file below dir by its path with "/" separators, with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      const std::u8string name = e.path().lexically_relative(dir).generic_u8string();
      files[std::string(name.begin(), name.end())] = slurp(e.path());
    }
  return files;
}

struct Outcome {
  int code = -1;
  std::string out;
  bool has(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
  // The closing line's outcome and figures, without the time it took.
  std::string result() const {
    const size_t at = out.rfind("\nresult: ") + 1;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    return line.substr(0, line.rfind(", "));
  }
};

class Driver : public testing::Test {
 protected:
  void SetUp() override {
    if (!orvtest::phpAvailable()) GTEST_SKIP() << "php is not installed";
    site_ = orvtest::makeScratchDir("site");
    put(source_ / "bin" / "game.exe", "MZ the game");
    put(source_ / "Data" / "Maps" / "big map.dat", std::string(300000, 'm'));
    put(source_ / "readme.txt", "hello");
    put(source_ / "launcher.exe", "MZ the launcher");
  }
  void TearDown() override {
    server_.reset();
    orvtest::removeTree(site_);
  }
  void publishAndServe(bool withSelf, const std::string& selfName = "launcher.exe") {
    publisher::Options o;
    o.gameDir = asUtf8(source_);
    o.outDir = site_;
    if (withSelf) o.selfName = selfName;
    std::ostringstream out, err;
    ASSERT_EQ(publisher::run(o, out, err), 0) << err.str();
    server_ = std::make_unique<orvtest::PhpServer>(site_);
    ASSERT_TRUE(server_->running()) << server_->error();
    ASSERT_TRUE(server_->installDownloadScript());
  }
  Outcome drive(const std::string& baseUrl, bool fullCheck = false) {
    return driveInto(asUtf8(game_), baseUrl, fullCheck);
  }
  Outcome driveInto(const std::string& dir, const std::string& baseUrl, bool fullCheck = false,
                    const std::string& publicKey = "",
                    std::shared_ptr<TransferControl> control = nullptr,
                    const std::string& logPath = "") {
    testsupport::CurrentFolder keep(tmp_.path());  // the driver moves into the game folder
    headless::Options o;
    o.baseUrl = baseUrl;
    o.gameExe = "bin\\game.exe";
    o.dir = dir;
    o.fullCheck = fullCheck;
    o.publicKey = publicKey;
    o.logPath = logPath;
    std::ostringstream out;
    Outcome r;
    r.code = headless::run(o, out, std::move(control));
    r.out = out.str();
    return r;
  }

  testsupport::TempFolder tmp_;
  fs::path source_ = u8path(tmp_.path()) / "source";
  fs::path game_ = u8path(tmp_.path()) / "game";
  std::string site_;
  std::unique_ptr<orvtest::PhpServer> server_;
};

TEST_F(Driver, InstallsAPublishedFolderAndPrintsWhatTheWindowWouldShow) {
  publishAndServe(false);
  // No game folder yet: trying a publication out starts from nothing.
  const Outcome first = drive(server_->baseUrl());
  EXPECT_EQ(first.code, headless::kCompleted) << first.out;
  EXPECT_TRUE(first.has("folder: made " + asUtf8(game_))) << first.out;
  EXPECT_TRUE(first.has("buttons: disabled")) << first.out;
  EXPECT_TRUE(first.has("status: Downloading updates list"));
  EXPECT_TRUE(first.has("status: Checking files, please wait..."));
  EXPECT_TRUE(first.has("taskbar: normal"));
  EXPECT_TRUE(first.has("status: Download complete, You may start the game"));
  EXPECT_TRUE(first.has("buttons: enabled"));
  EXPECT_TRUE(first.has("file bar: 1/1"));
  EXPECT_TRUE(first.has("total bar: 1/1"));
  // The list and four copies came in; the four files went out whole (300,031 bytes).
  const fs::path site = u8path(site_);
  const uintmax_t list = fs::file_size(site / "files.xml");
  uintmax_t copies = 0;
  for (const fs::path& p :
       {site / "readme.txt.bz2", site / "launcher.exe.bz2", site / "bin" / "game.exe.bz2",
        site / "Data" / "Maps" / "big map.dat.bz2"})
    copies += fs::file_size(p);
  EXPECT_EQ(first.result(), "result: completed (4 files fetched, " +
                                formatBytes(static_cast<int64_t>(list + copies)) +
                                " received, 300.0 KB written")
      << first.out;
  EXPECT_NE(first.out.find("status: Downloading Data\\Maps\\big map.dat"), std::string::npos);
  EXPECT_NE(first.out.find("size: "), std::string::npos);
  EXPECT_EQ(first.out.find("box "), std::string::npos) << first.out;
  EXPECT_EQ(slurp(game_ / "Data" / "Maps" / "big map.dat"), std::string(300000, 'm'));
  EXPECT_EQ(slurp(game_ / "bin" / "game.exe"), "MZ the game");
  EXPECT_EQ(fs::file_size(game_ / "bin" / "data.dat"), 8u);

  const Outcome again = drive(server_->baseUrl(), true);
  EXPECT_EQ(again.code, headless::kCompleted) << again.out;
  EXPECT_TRUE(again.has("status: All files are up to date, You may start the game"));
  EXPECT_EQ(again.result(), "result: completed, nothing to fetch (0 files fetched, " +
                                std::to_string(list) + " B received, 0 B written")
      << again.out;
  EXPECT_FALSE(again.has("folder: made " + asUtf8(game_)));
}

TEST(DriverKeys, PAndRLinesPauseAndResume) {
  const struct {
    const char* input;
    bool paused;
  } cases[] = {{"p\n", true},          {"pause\r\n", true}, {"p\nr\n", false},
               {"p\nresume\n", false}, {"x\nP\n", false},   {"r\np", true}};
  for (const auto& c : cases) {
    TransferControl control;
    std::istringstream in(c.input);
    headless::followKeys(in, control);
    EXPECT_EQ(control.paused(), c.paused) << c.input;
  }
}

TEST_F(Driver, APauseFromTheKeysIsPrintedAndTheRunGoesOnOnceResumed) {
  publishAndServe(false);
  auto control = std::make_shared<TransferControl>();
  control->pause();  // "p" typed before the first request
  std::thread keys([control] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::istringstream typed("r\n");
    headless::followKeys(typed, *control);
  });
  const Outcome r = driveInto(asUtf8(game_), server_->baseUrl(), false, "", control);
  keys.join();
  EXPECT_EQ(r.code, headless::kCompleted) << r.out;
  EXPECT_TRUE(r.has("speed: Paused")) << r.out;
  EXPECT_TRUE(r.has("taskbar: paused")) << r.out;
  EXPECT_EQ(slurp(game_ / "bin" / "game.exe"), "MZ the game");
}

TEST_F(Driver, TheLimitAskedForGoesOnTheControlTheKeysHold) {
  publishAndServe(false);
  auto control = std::make_shared<TransferControl>();
  testsupport::CurrentFolder keep(tmp_.path());
  headless::Options o;
  o.baseUrl = server_->baseUrl();
  o.gameExe = "bin\\game.exe";
  o.dir = asUtf8(game_);
  o.limitRate = 8 * 1024 * 1024;
  std::ostringstream out;
  EXPECT_EQ(headless::run(o, out, control), headless::kCompleted) << out.str();
  EXPECT_EQ(control->limit(), o.limitRate);
}

TEST_F(Driver, AGameFolderThatCannotBeMadeIsAnError) {
  put(game_, "a file where the folder would be");
  const Outcome r = driveInto(asUtf8(game_ / "sub"), "http://127.0.0.1:9/");
  EXPECT_EQ(r.code, headless::kErrors) << r.out;
  EXPECT_EQ(r.result().rfind("result: cannot make the game folder " + asUtf8(game_ / "sub"), 0), 0u)
      << r.out;
}

TEST_F(Driver, ChecksTheLaunchersCopyButNeverInstallsIt) {
  publishAndServe(true);
  fs::create_directories(game_);
  const Outcome r = drive(server_->baseUrl());
  EXPECT_EQ(r.code, headless::kCompleted) << r.out;
  EXPECT_TRUE(
      r.has("self: launcher.exe: the copy matches the list (launchers are not replaced by "
            "this tool)"))
      << r.out;
  EXPECT_FALSE(fs::exists(game_ / "launcher.exe"));
  EXPECT_FALSE(fs::exists(game_ / "update.bat"));
  // Plain HTTP without a key: the operator hears that a launcher would refuse its own copy.
  EXPECT_TRUE(
      r.has("self: launcher.exe: a launcher with these settings never replaces itself: "
            "the address is not verified HTTPS and there is no public key (Quillory "
            "--public-key)"))
      << r.out;

  // A launcher copy that no longer matches its entry fails the check.
  put(u8path(site_) / "launcher.exe.bz2", slurp(u8path(site_) / "readme.txt.bz2"));
  const Outcome broken = drive(server_->baseUrl());
  EXPECT_EQ(broken.code, headless::kErrors) << broken.out;
  EXPECT_NE(broken.out.find("self: launcher.exe: "), std::string::npos);
}

// The launcher's copy is held in memory for its check only up to the size its entry lists: a
// server that sends more is cut off there, not buffered whole.
TEST_F(Driver, ALaunchersCopyLargerThanListedIsCutOffAtTheListedSize) {
  publishAndServe(true);
  fs::create_directories(game_);
  const fs::path copy = u8path(site_) / "launcher.exe.bz2";
  const uintmax_t listed = fs::file_size(copy);
  put(copy, std::string(8000000, 'x'));
  const Outcome r = drive(server_->baseUrl());
  EXPECT_EQ(r.code, headless::kErrors) << r.out;
  EXPECT_TRUE(r.has("self: launcher.exe: the server sends more than the " + std::to_string(listed) +
                    " bytes the list gives the copy"))
      << r.out;
  // The list, the game's copies and the listed bytes of the launcher's make under a kilobyte; the
  // 8 MB the server sent are not among them.
  EXPECT_EQ(r.result().rfind("result: completed, but the launcher's copy is not usable (3 files "
                             "fetched, ",
                             0),
            0u)
      << r.out;
  EXPECT_EQ(r.result().find("MB received"), std::string::npos) << r.out;
}

// Whatever the check of the launcher's copy finds, nothing of the copy stays in the folder: no
// temporary, no ".new", no script, no journal, and the launcher already there keeps its bytes. The
// folder itself is updated all the same; only the exit code tells a copy that is not usable.
TEST_F(Driver, CheckingTheLaunchersCopyLeavesNothingOfItInTheFolder) {
  publishAndServe(true);
  const fs::path site = u8path(site_);
  const std::string list = slurp(site / "files.xml");
  const std::string copy = slurp(site / "launcher.exe.bz2");
  const std::string selfHash = "<self path=\"launcher.exe\" hash=\"";
  ASSERT_NE(list.find(selfHash), std::string::npos) << list;
  std::string otherDigest = list;
  otherDigest.replace(list.find(selfHash) + selfHash.size(), 32, std::string(32, '0'));
  const struct {
    const char* what;
    std::string list, copy, line;
    int code;
  } cases[] = {
      {"the copy matches", list, copy,
       "the copy matches the list (launchers are not replaced by this tool)", headless::kCompleted},
      {"the copy's digest differs", otherDigest, copy, "the copy's digest differs from the list",
       headless::kErrors},
      {"the server sends more than listed", list, copy + std::string(100000, 'x'),
       "the server sends more than the " + std::to_string(copy.size()) +
           " bytes the list gives the copy",
       headless::kErrors},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(site / "files.xml", c.list);
    put(site / "launcher.exe.bz2", c.copy);
    orvtest::removeTree(asUtf8(game_));
    put(game_ / "launcher.exe", "MZ the old launcher");
    const Outcome r = drive(server_->baseUrl());
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_TRUE(r.has("self: launcher.exe: " + c.line)) << r.out;
    std::map<std::string, std::string> files = filesBelow(game_);
    EXPECT_EQ(files.erase("bin/data.dat"), 1u);  // the folder is at the list's stamp
    files.erase("launcher.lock");                // the folder's lock, whoever updates it
    const std::map<std::string, std::string> expected = {
        {"launcher.exe", "MZ the old launcher"},
        {"readme.txt", "hello"},
        {"bin/game.exe", "MZ the game"},
        {"Data/Maps/big map.dat", std::string(300000, 'm')},
    };
    EXPECT_EQ(files, expected);
  }
}

// A launcher in a folder is fetched at the address the launcher itself asks for (its folders'
// separators escaped as "%2F"), and the server answers it.
TEST_F(Driver, ChecksALauncherInAFolderAtTheLaunchersAddress) {
  put(source_ / "tools" / "launcher.exe", "MZ the launcher in a folder");
  publishAndServe(true, "tools\\launcher.exe");
  fs::create_directories(game_);
  const Outcome r = drive(server_->baseUrl());
  EXPECT_EQ(r.code, headless::kCompleted) << r.out;
  EXPECT_TRUE(
      r.has("self: tools\\launcher.exe: the copy matches the list (launchers are not "
            "replaced by this tool)"))
      << r.out;
  // The folder the check made room in for the copy's temporary goes with it.
  EXPECT_FALSE(fs::exists(game_ / "tools")) << r.out;
}

// Two updaters in one folder would write the same temporaries: while a launcher holds the folder,
// the driver names it and leaves the folder alone; once it has gone, the driver updates.
TEST_F(Driver, AFolderAnotherLauncherHoldsIsLeftAlone) {
  publishAndServe(false);
  fs::create_directories(game_);
  {
    FolderLock running;
    ASSERT_EQ(running.acquire(asUtf8(game_ / "launcher.lock")), FolderLock::Result::Held);
    const Outcome r = drive(server_->baseUrl());
    EXPECT_EQ(r.code, headless::kNotUpdated) << r.out;
    EXPECT_EQ(r.result().rfind("result: another launcher is updating this folder (process " +
                                   std::to_string(proc::currentProcessId()) + ")",
                               0),
              0u)
        << r.out;
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_FALSE(fs::exists(game_ / "readme.txt"));
  }
  const Outcome r = drive(server_->baseUrl());
  EXPECT_EQ(r.code, headless::kCompleted) << r.out;
}

TEST_F(Driver, DigestMismatchEndsWithStatus3) {
  publishAndServe(false);
  fs::create_directories(game_);
  // The copy of other content under the listed name: its digest no longer matches the list.
  put(source_ / "readme.txt", "HELLO");
  {
    // Copy of the other content, published elsewhere.
    const std::string other = orvtest::makeScratchDir("other");
    publisher::Options o;
    o.gameDir = asUtf8(source_);
    o.outDir = other;
    std::ostringstream out, err;
    ASSERT_EQ(publisher::run(o, out, err), 0) << err.str();
    put(u8path(site_) / "readme.txt.bz2", slurp(u8path(other) / "readme.txt.bz2"));
    orvtest::removeTree(other);
  }
  const Outcome r = drive(server_->baseUrl());
  EXPECT_EQ(r.code, headless::kNotUpdated) << r.out;
  EXPECT_TRUE(r.has("box [error] readme.txt: Hashes mismatch!")) << r.out;
  // The damaged copy arrived but was not installed: three files were written, not four.
  EXPECT_EQ(r.result().rfind("result: not updated (3 files fetched, ", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists(game_ / "readme.txt"));
}

TEST_F(Driver, FailedFetchHaltsWithStatus3) {
  publishAndServe(false);
  fs::create_directories(game_);
  fs::remove(u8path(site_) / "readme.txt.bz2");
  const Outcome r = drive(server_->baseUrl());
  EXPECT_EQ(r.code, headless::kNotUpdated) << r.out;
  // The batch stops at the missing copy: the three entries before it in list order arrived.
  EXPECT_EQ(r.result().rfind("result: a fetch failed (3 files fetched, ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("box [error] Unable to download...: readme.txt"), std::string::npos)
      << r.out;
}

TEST_F(Driver, RefusedOrMissingListEndsWithCode3) {
  publishAndServe(false);
  fs::create_directories(game_);
  // A server's "not found" page is not the list: the list did not arrive.
  fs::remove(u8path(site_) / "files.xml");
  Outcome r = drive(server_->baseUrl());
  EXPECT_EQ(r.code, headless::kNotUpdated) << r.out;
  EXPECT_TRUE(r.has("box [error] Unable to download...: files.xml")) << r.out;
  EXPECT_EQ(r.out.find("Error in XML file!"), std::string::npos) << r.out;

  r = drive("http://127.0.0.1:" + std::to_string(orvtest::freeLoopbackPort()) + "/");
  EXPECT_EQ(r.code, headless::kNotUpdated) << r.out;
  EXPECT_TRUE(r.has("box [error] Unable to download...: files.xml")) << r.out;
  EXPECT_TRUE(r.has("status: Could not update files"));
}

// What the launcher refuses in a list ends the run with the list's own box and code 3, before
// anything is fetched: a stamp that is not 16 hex digits, a path that is not UTF-8, the place
// where the launcher keeps its stamp (beside bin\\game.exe).
TEST_F(Driver, RefusedListsEndWithCode3AndTheListsBox) {
  publishAndServe(false);
  const fs::path listFile = u8path(site_) / "files.xml";
  const std::string published = slurp(listFile);
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string list = published;
    const size_t at = list.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? list : list.replace(at, from.size(), to);
  };
  const size_t stampAt = published.find("timestamp=\"") + 11;
  const struct {
    const char* what;
    std::string list, box;
  } cases[] = {
      {"a stamp with a bad digit", std::string(published).replace(stampAt, 16, "41D7D?8DF6000000"),
       "Invalid timestamp in file list: \"41D7D?8DF6000000\" for \""},
      {"a path that is not UTF-8", replaced("path=\"readme.txt\"", "path=\"readme\xFF.txt\""),
       "Invalid path in file list: \"readme\xEF\xBF\xBD.txt\""},
      {"the stamp's place", replaced("path=\"readme.txt\"", "path=\"bin\\data.dat\""),
       "Invalid path in file list: \"bin\\data.dat\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(listFile, c.list);
    orvtest::removeTree(asUtf8(game_));
    const Outcome r = drive(server_->baseUrl());
    EXPECT_EQ(r.code, headless::kNotUpdated) << r.out;
    EXPECT_NE(r.out.find("box [error] Error in XML file!: " + c.box), std::string::npos) << r.out;
    EXPECT_EQ(r.result().rfind("result: the list was refused (0 files fetched, ", 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(game_ / "readme.txt"));
  }
}

// The operator's side and the player's together: orv-publish signs editions, the driver prints
// each list's edition, refuses a list older than one it accepted with the reason, and takes the
// list the operator signed again.
TEST_F(Driver, PrintsTheListsEditionAndWhyAnOlderListIsRefused) {
  const std::string keyFile = asUtf8(u8path(tmp_.path()) / "operator.pem");
  std::string publicHex, error;
  ASSERT_TRUE(publisher::makeKey(keyFile, publicHex, error)) << error;
  const auto publishSigned = [&](publisher::Options o) {
    o.signKeyFiles = {keyFile};
    o.outDir = site_;
    std::ostringstream out, err;
    EXPECT_EQ(publisher::run(o, out, err), 0) << err.str();
  };
  publisher::Options first;
  first.gameDir = asUtf8(source_);
  first.sequence = 10;
  first.lifetime = 7 * 86400;
  publishSigned(first);
  const std::string oldList = slurp(u8path(site_) / "files.xml");
  const std::string oldSig = slurp(u8path(site_) / "files.xml.sig");
  server_ = std::make_unique<orvtest::PhpServer>(site_);
  ASSERT_TRUE(server_->running()) << server_->error();
  ASSERT_TRUE(server_->installDownloadScript());
  const std::string game = asUtf8(game_);

  Outcome r = driveInto(game, server_->baseUrl(), false, publicHex);
  EXPECT_EQ(r.code, headless::kCompleted) << r.out;
  const size_t listLine = r.out.find("list: sequence 10, expires ");
  EXPECT_NE(listLine, std::string::npos) << r.out;

  put(source_ / "readme.txt", "hello again");
  publisher::Options second;
  second.gameDir = asUtf8(source_);
  second.sequence = 11;
  publishSigned(second);
  r = driveInto(game, server_->baseUrl(), false, publicHex);
  EXPECT_EQ(r.code, headless::kCompleted) << r.out;
  EXPECT_TRUE(r.has("list: sequence 11, no expiry")) << r.out;

  const std::string newList = slurp(u8path(site_) / "files.xml");
  put(u8path(site_) / "files.xml", oldList);
  put(u8path(site_) / "files.xml.sig", oldSig);
  r = driveInto(game, server_->baseUrl(), false, publicHex);
  EXPECT_EQ(r.code, headless::kNotUpdated) << r.out;
  EXPECT_TRUE(r.has("status: Refused an outdated update list")) << r.out;
  EXPECT_NE(r.out.find("box [error] Update Failed: The server sent an older update list (number "
                       "10) than one this launcher has already accepted (number 11)."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(slurp(game_ / "readme.txt"), "hello again");

  // The operator signs the current publication again: a newer edition of the same files.
  put(u8path(site_) / "files.xml", newList);
  publisher::Options again;
  again.resign = true;
  again.lifetime = 30 * 86400;
  publishSigned(again);
  r = driveInto(game, server_->baseUrl(), false, publicHex);
  EXPECT_EQ(r.code, headless::kCompleted) << r.out;
  EXPECT_TRUE(r.has("status: All files are up to date, You may start the game")) << r.out;
  const size_t renewed = r.out.find("list: sequence ");
  ASSERT_NE(renewed, std::string::npos) << r.out;
  const std::string sequence = r.out.substr(renewed + 15, r.out.find(',', renewed) - renewed - 15);
  EXPECT_GT(std::stoull(sequence), 11u) << r.out;
  EXPECT_NE(r.out.find(", expires ", renewed), std::string::npos) << r.out;
  EXPECT_EQ(slurp(game_ / "readme.txt"), "hello again");
}

// --log names a file from where the driver was started (here tmp_), not from the game folder it
// moves into.
TEST_F(Driver, ARelativeLogGetsTheRunsEventsWhereTheDriverWasStarted) {
  publishAndServe(false);
  const Outcome r = driveInto(asUtf8(game_), server_->baseUrl(), false, "", nullptr, "run.log");
  ASSERT_EQ(r.code, headless::kCompleted) << r.out;
  EXPECT_FALSE(fs::exists(game_ / "run.log"));
  const std::string log = slurp(u8path(tmp_.path()) / "run.log");
  for (const std::string& piece : std::vector<std::string>{
           " run begins: update from " + server_->baseUrl(), " run list: ", " run check: 4 files",
           " run placed: readme.txt", " run ends: updated"})
    EXPECT_NE(log.find(piece), std::string::npos) << piece << " in:\n" << log;
}

// The reply bytes of the requests a run's log lists, and how many of them went to the chunk store.
struct LoggedReplies {
  int64_t bytes = 0;
  size_t store = 0;
};
LoggedReplies loggedReplies(const std::string& log) {
  std::istringstream lines(log);
  LoggedReplies r;
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (line.find(" request: ") == std::string::npos || arrow == std::string::npos) continue;
    r.bytes += std::stoll(line.substr(line.find(", ", arrow) + 2));
    if (line.find("/chunkstore/") != std::string::npos) ++r.store;
  }
  return r;
}

// The closing line's received bytes are every reply body the run's requests brought, as its log
// lists them: after a change rebuilt through the chunk store, its index and chunks too, and a list
// cut on the way, its first attempt too.
TEST_F(Driver, TheReceivedBytesAreEveryReplysBodyTheStoresAndACutListsIncluded) {
  std::string pak = testsupport::randomBytes(1500000, 7);
  put(source_ / "Data" / "world.pak", pak);
  publishAndServe(false);
  ASSERT_EQ(drive(server_->baseUrl()).code, headless::kCompleted);
  pak.insert(700000, testsupport::randomBytes(3000, 8));
  put(source_ / "Data" / "world.pak", pak);
  publisher::Options again;
  again.gameDir = asUtf8(source_);
  again.outDir = site_;
  std::ostringstream out, err;
  ASSERT_EQ(publisher::run(again, out, err), 0) << err.str();

  const Outcome rebuilt = driveInto(asUtf8(game_), server_->baseUrl(), false, "", nullptr, "1.log");
  ASSERT_EQ(rebuilt.code, headless::kCompleted) << rebuilt.out;
  EXPECT_TRUE(slurp(game_ / "Data" / "world.pak") == pak);
  const std::string log = slurp(u8path(tmp_.path()) / "1.log");
  EXPECT_EQ(log.find("world.pak.bz2"), std::string::npos) << log;
  const LoggedReplies store = loggedReplies(log);
  EXPECT_GE(store.store, 2u);  // the index and at least one chunk
  EXPECT_EQ(rebuilt.result(), "result: completed (1 file fetched, " + formatBytes(store.bytes) +
                                  " received, 1.5 MB written")
      << rebuilt.out;

  server_->setRules("/files.xml close-after 300 times=1\n");
  const Outcome cut = driveInto(asUtf8(game_), server_->baseUrl(), false, "", nullptr, "2.log");
  ASSERT_EQ(cut.code, headless::kCompleted) << cut.out;
  const int64_t list = static_cast<int64_t>(fs::file_size(u8path(site_) / "files.xml"));
  EXPECT_EQ(loggedReplies(slurp(u8path(tmp_.path()) / "2.log")).bytes, list + 300);
  EXPECT_EQ(cut.result(), "result: completed, nothing to fetch (0 files fetched, " +
                              formatBytes(list + 300) + " received, 0 B written")
      << cut.out;
}

TEST(DriverOptions, RequireTheAddressAndTheGame) {
  headless::Options o;
  std::string error;
  EXPECT_TRUE(headless::parseArguments(
      {"--base", "http://127.0.0.1:1/", "--game-exe", "g.exe", "--full-check", "--skip-peer-check",
       "--dir", "x", "--log", "x.log"},
      o, error));
  EXPECT_EQ(o.logPath, "x.log");
  EXPECT_TRUE(o.fullCheck);
  EXPECT_TRUE(o.skipPeerCheck);
  EXPECT_FALSE(o.skipHostCheck);
  EXPECT_EQ(o.dir, "x");
  headless::Options bad;
  EXPECT_FALSE(headless::parseArguments({"--base", "http://127.0.0.1:1/"}, bad, error));
  EXPECT_FALSE(headless::parseArguments({"--game-exe", "g.exe", "--base"}, bad, error));
  EXPECT_FALSE(headless::parseArguments({"--verbose"}, bad, error));
}

TEST(DriverOptions, LimitRateTakesASpeedAndNamesAValueThatIsNone) {
  const std::vector<std::string> required = {"--base", "http://127.0.0.1:1/", "--game-exe",
                                             "g.exe"};
  headless::Options o;
  std::string error;
  ASSERT_TRUE(headless::parseArguments(required, o, error)) << error;
  EXPECT_EQ(o.limitRate, 0);  // none unless asked
  for (const auto& [text, bytes] : {std::pair{"512K", 512 * 1024}, {"1500", 1500}, {"0", 0}}) {
    std::vector<std::string> args = required;
    args.insert(args.end(), {"--limit-rate", text});
    ASSERT_TRUE(headless::parseArguments(args, o, error)) << text << ": " << error;
    EXPECT_EQ(o.limitRate, bytes) << text;
  }
  for (const char* text : {"fast", "-1", "1.5M", "2MB"}) {
    std::vector<std::string> args = required;
    args.insert(args.end(), {"--limit-rate", text});
    error.clear();
    EXPECT_FALSE(headless::parseArguments(args, o, error)) << text;
    EXPECT_NE(error.find(std::string("\"") + text + "\""), std::string::npos) << error;
  }
  std::vector<std::string> noValue = required;
  noValue.push_back("--limit-rate");
  EXPECT_FALSE(headless::parseArguments(noValue, o, error));
  EXPECT_NE(error.find("--limit-rate"), std::string::npos) << error;
}

}  // namespace
