// The publisher against real folders: the list it writes is read by the engine's own reader, the
// copies decode to the files, republishing keeps what did not change, bad names are refused and
// signatures verify.
#include "tools/publisher/publisher.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "Units/DownloaderThread.h"
#include "Units/ListSafety.h"
#include "Units/file_utils.h"
#include "framework/clock.h"
#include "framework/msgbox.h"
#include "framework/ui_dispatch.h"
#include "listformat/ChunkIndex.h"
#include "listformat/ListFormat.h"
#include "tests/support/engine_support.h"

namespace fs = std::filesystem;

using testsupport::md5Hex;

namespace {

// The char8_t string makes the path read the bytes as UTF-8 on every platform. A plain std::string
// would be read in the system's narrow encoding on Windows.
fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// A file that does not exist gives an empty string and no error, so a test that depends on the
// file compares its content or checks its digest.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Creates the folders above the file and replaces an earlier one. The stream closes at the end of
// the function, so the bytes are in the file before a publication that follows reads it.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Two lower-case digits for each byte, the high half first: 0x1f becomes "1f". The result is
// compared as text with md5Hex.
std::string hashHex(const std::array<uint8_t, 16>& h) {
  std::string out;
  for (uint8_t b : h) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

std::string unbzip2(const std::string& packed) {
  std::string out;
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return "<error>";
  // bzlib declares its input pointer without const but only reads from it, so the cast does not
  // endanger the string.
  s.next_in = const_cast<char*>(packed.data());
  s.avail_in = static_cast<unsigned>(packed.size());
  char buf[65536];
  int rc = BZ_OK;
  while (rc == BZ_OK) {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = BZ2_bzDecompress(&s);
    // Only the part of the buffer that was filled in this round is taken; the last round usually
    // leaves some of it unused.
    out.append(buf, sizeof buf - s.avail_out);
  }
  BZ2_bzDecompressEnd(&s);
  // The copy has to be one complete stream with nothing after it. Bytes left over behind its end
  // count as an error just as damaged data does.
  return rc == BZ_STREAM_END && s.avail_in == 0 ? out : "<error>";
}

// A list path below a folder.
fs::path below(const fs::path& root, std::string listPath) {
  // List paths have backslashes between folders, and outside Windows a backslash is an ordinary
  // character of a name. Without the change, Data\a.txt would become one file with that odd name.
  for (char& c : listPath) c = c == '\\' ? '/' : c;
  return root / u8path(listPath);
}

// The copy of a listed file in the output folder.
fs::path copyOf(const fs::path& out, const std::string& listPath) {
  return below(out, listPath + ".bz2");
}

// The code starts at -1, which the publisher does not return, so a value that was not set cannot
// pass for success.
struct Published {
  int code = -1;
  std::string out, err;
};

// Runs the publisher inside the test process. What it would print lands in two strings, which lets
// the tests look at messages and exit code together.
Published publish(const publisher::Options& o) {
  std::ostringstream out, err;
  Published p;
  p.code = publisher::run(o, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Each test has a temporary folder to itself. tmp must stay declared first because the other two
// paths are built from it. Neither folder is created here: put makes the game folder with its
// first file, and the publisher makes the output folder.
struct Folders {
  testsupport::TempFolder tmp;
  fs::path game = u8path(tmp.path()) / "game";
  fs::path out = u8path(tmp.path()) / "site";
  publisher::Options options() const {
    publisher::Options o;
    o.gameDir = asUtf8(game);
    o.outDir = asUtf8(out);
    return o;
  }
  static std::string asUtf8(const fs::path& p) {
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
  }
};

// Reads the published list with the launcher's own reader.
bool readList(const fs::path& out, FileSet& set, File& self) {
  ui::initMainThread();
  TMemoryStream stream;
  const std::string bytes = slurp(out / "files.xml");
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end of the stream, so it goes back to the start before the
  // reader begins.
  stream.SetPosition(0);
  return parseFileList(stream, set, self);
}

// The pointer leads into the set and lasts only as long as the set does. The launcher's own entry
// is not found here, because the reader returns it separately.
const File* find(const FileSet& set, const std::string& path) {
  for (const File& f : set)
    if (f.path == path) return &f;
  return nullptr;
}

TEST(Publisher, SmallFolderBecomesAListTheLauncherReads) {
  Folders f;
  // Keyed by list path, so the same strings serve to create the files and to look up their
  // entries. Among them are a name with non-ASCII letters and an "&" that the list has to escape,
  // a file of 200003 bytes and an empty one.
  const std::map<std::string, std::string> files = {
      {"readme.txt", "read me\n"},
      {"Data\\Maps\\map 1.dat", std::string(200000, 'm') + "end"},
      {"Data\\\xC3\xBCml\xC3\xA4ut & co.txt", "non-ASCII name"},
      {"bin\\game.exe", "MZ game"},
      {"config.cfg", "volume=3\n"},
      {"empty.bin", ""},
      {"launcher.exe", "MZ launcher"},
  };
  for (const auto& [path, content] : files) put(below(f.game, path), content);
  // The first pattern is in capitals while the file is bin\game.exe, so the match also shows that
  // letter case is ignored. launcher.exe lies outside bin and is not touched by it.
  put(u8path(f.tmp.path()) / "rules.txt",
      "# the game's executables are always checked\ncritical bin\\*.EXE\nonce *.cfg\n");
  auto o = f.options();
  o.rulesFile = Folders::asUtf8(u8path(f.tmp.path()) / "rules.txt");
  o.selfName = "launcher.exe";
  const Published p = publish(o);
  ASSERT_EQ(p.code, 0) << p.err;

  const std::string list = slurp(f.out / "files.xml");
  // The list begins with the three bytes of the UTF-8 byte order mark.
  EXPECT_EQ(list.substr(0, 3), "\xEF\xBB\xBF");
  FileSet set;
  File self;
  ASSERT_TRUE(readList(f.out, set, self));
  // Passing the reader is not enough: the launcher also checks the paths against the places of its
  // own files before it uses a list, here with the game in bin.
  EXPECT_TRUE(validateListPaths(set, self, "bin\\game.exe"));
  EXPECT_TRUE(msgbox::recorded().empty());
  EXPECT_EQ(self.path, "launcher.exe");
  EXPECT_EQ(hashHex(self.hash), md5Hex("MZ launcher"));
  // The size in the list is that of the compressed copy, while the hash is that of the file
  // itself.
  EXPECT_EQ(self.size, static_cast<int64_t>(fs::file_size(copyOf(f.out, "launcher.exe"))));
  // The launcher is listed apart from the other files, so the seven files on disk give six entries
  // in the set.
  ASSERT_EQ(set.size(), files.size() - 1);
  for (const auto& [path, content] : files) {
    if (path == "launcher.exe") continue;
    const File* e = find(set, path);
    ASSERT_NE(e, nullptr) << path;
    EXPECT_EQ(hashHex(e->hash), md5Hex(content)) << path;
    const std::string copy = slurp(copyOf(f.out, path));
    EXPECT_EQ(e->size, static_cast<int64_t>(copy.size())) << path;
    EXPECT_EQ(unbzip2(copy), content) << path;
    EXPECT_GT(e->timestamp, 0.0) << path;
    // Each flag is compared for every file and not just for the one that has it, so a rule that
    // matches too much fails here too.
    EXPECT_EQ(e->critical, path == "bin\\game.exe") << path;
    EXPECT_EQ(e->once, path == "config.cfg") << path;
  }
  // The list was written beside its place first, and nothing of that may be left. There is no
  // signature either, because the run had no key.
  EXPECT_FALSE(fs::exists(f.out / "files.xml.tmp"));
  EXPECT_FALSE(fs::exists(f.out / "files.xml.sig"));
}

// Publishes twice into the same folder with one file unchanged, one changed, one removed and one
// added in between, then checks entries, copies and the printed report.
TEST(Publisher, RepublishKeepsUnchangedFilesAndStampsChangedOnesNewer) {
  Folders f;
  put(f.game / "same.txt", "unchanged");
  put(f.game / "Data" / "changed.txt", "version 1");
  put(f.game / "gone.txt", "removed later");
  ASSERT_EQ(publish(f.options()).code, 0);
  FileSet before;
  File self;
  ASSERT_TRUE(readList(f.out, before, self));
  // Remembered to show later that the copy of an unchanged file is not written again, not even
  // with the same content.
  const auto copyTime = fs::last_write_time(copyOf(f.out, "same.txt"));
  double newest = 0;
  // The highest stamp of the first list, which the changed and the new file must both exceed in
  // the second.
  for (const File& e : before) newest = std::max(newest, e.timestamp);

  put(f.game / "Data" / "changed.txt", "version 2, longer");
  // Its clock says it is older than anything published: the stamp must still move past them.
  fs::last_write_time(f.game / "Data" / "changed.txt",
                      fs::last_write_time(f.game / "same.txt") - std::chrono::hours(24 * 400));
  fs::remove(f.game / "gone.txt");
  put(f.game / "new.txt", "added");
  const Published p = publish(f.options());
  ASSERT_EQ(p.code, 0) << p.err;

  FileSet after;
  ASSERT_TRUE(readList(f.out, after, self));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(find(after, "same.txt")->timestamp, find(before, "same.txt")->timestamp);
  EXPECT_EQ(fs::last_write_time(copyOf(f.out, "same.txt")), copyTime);
  EXPECT_GT(find(after, "Data\\changed.txt")->timestamp, newest);
  EXPECT_EQ(hashHex(find(after, "Data\\changed.txt")->hash), md5Hex("version 2, longer"));
  EXPECT_EQ(unbzip2(slurp(copyOf(f.out, "Data\\changed.txt"))), "version 2, longer");
  // A file that is new to the list gets a stamp above all earlier ones as well, whatever its own
  // time on disk says.
  EXPECT_GT(find(after, "new.txt")->timestamp, newest);
  EXPECT_EQ(find(after, "gone.txt"), nullptr);
  EXPECT_FALSE(fs::exists(copyOf(f.out, "gone.txt")));

  // One line per file, the changed one counted once though it was read twice, then the summary
  // of what happened, with the listed files' bytes and their copies'.
  EXPECT_NE(p.out.find(": unchanged same.txt\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find(": changed Data\\changed.txt\n"), std::string::npos) << p.out;
  // The listed files hold 9, 17 and 5 bytes: "unchanged", "version 2, longer" and "added". The
  // removed file is not part of the 31.
  EXPECT_NE(p.out.find("3/3 files, 31 B of 31 B: "), std::string::npos) << p.out;
  // The expected sum is read from the copies on disk, because the compressed sizes depend on bzip2
  // and would be brittle as fixed numbers.
  int64_t copies = 0;
  for (const char* path : {"same.txt", "Data\\changed.txt", "new.txt"})
    copies += static_cast<int64_t>(fs::file_size(copyOf(f.out, path)));
  // The output ends with a line break. The search starts just before that one and so finds the
  // break in front of the last line.
  const std::string last = p.out.substr(p.out.rfind('\n', p.out.size() - 2) + 1);
  EXPECT_EQ(last.rfind("published 3 files in ", 0), 0u) << last;
  EXPECT_NE(last.find("s: 1 new, 1 changed, 1 unchanged, 1 removed; 31 B before compression, " +
                      std::to_string(copies) + " B after; sequence "),
            std::string::npos)
      << last;
}

// One name in list form and whether it may be published. The game executable decides where the
// launcher's records lie and can be set for a single case.
struct NameCase {
  const char* name;
  const char* path;  // list form
  bool ok;
  const char* gameExe = "bin\\game.exe";  // the publisher's --game-exe, the launcher's own
};

class PathProblem : public testing::TestWithParam<NameCase> {};

// The publisher told the game executable refuses what the launcher's list reader refuses, for the
// same reason, so nothing it publishes can make the launcher refuse the whole list.
TEST_P(PathProblem, RefusesWhatTheListOrWindowsCannotCarry) {
  // Each name is put to three judges: the publisher's check, the shared check of the list format
  // and the launcher's own validation. All three have to agree.
  const std::string path = GetParam().path;
  const listformat::WorkNames work(GetParam().gameExe);
  const std::string problem = publisher::pathProblem(path, work);
  EXPECT_EQ(problem.empty(), GetParam().ok) << path;
  // The publisher adds only a length limit to the shared check. None of the names here come near
  // it, so both texts must be the same.
  EXPECT_EQ(problem, listformat::pathProblem(path, work)) << path;
  ui::initMainThread();
  // Clears the messages that an earlier case may have left behind, since refusing a path can
  // record one.
  msgbox::clearRecorded();
  EXPECT_EQ(validateListPaths({File(false, false, path, std::string(32, '0'), 1, 0)}, File(),
                              GetParam().gameExe),
            GetParam().ok)
      << path;
}

// The stamp cases go in pairs. With the game at bin\game.exe, bin\data.dat is refused while
// data.dat at the top is allowed; with game.exe at the top it is data.dat that is refused.
// Likewise CON is reserved but console.txt is not, and the update script's name is the launcher's
// only at the top of the folder.
INSTANTIATE_TEST_SUITE_P(
    Publisher, PathProblem,
    testing::Values(
        NameCase{"Plain", "Data\\Maps\\a b.txt", true},
        NameCase{"NonAscii", "D\xC3\xA4ta\\\xE2\x82\xAC.txt", true},
        NameCase{"DotInside", "a.b.c", true}, NameCase{"DeviceLikeButLonger", "console.txt", true},
        NameCase{"ControlChar", "a\x01.txt", false}, NameCase{"Tab", "a\tb", false},
        NameCase{"Colon", "a:b.txt", false}, NameCase{"Star", "a*b.txt", false},
        NameCase{"Question", "a?.txt", false}, NameCase{"Slash", "a/b.txt", false},
        NameCase{"TrailingDot", "Data.\\a.txt", false}, NameCase{"TrailingSpace", "a.txt ", false},
        NameCase{"Reserved", "CON", false},
        NameCase{"ReservedWithExtension", "Data\\nul.txt", false},
        NameCase{"ReservedPort", "lpt3.log", false},
        NameCase{"ReservedPortZero", "data\\com0.txt", false},
        NameCase{"ReservedPortSuperscript", "COM\xC2\xB9.log", false},
        NameCase{"NotUtf8", "\xFF\xFE.txt", false}, NameCase{"Overlong", "\xC0\xAF.txt", false},
        NameCase{"Surrogate", "\xED\xA0\x80.txt", false}, NameCase{"DotDot", "..\\a.txt", false},
        NameCase{"Empty", "", false}, NameCase{"LauncherTemporary", "Data\\a.pak.orvtmp", false},
        NameCase{"LauncherKeptCopy", "a.pak.OrvBz2", false},
        NameCase{"LauncherRebuildProgress", "a.pak.orvchunks", false},
        NameCase{"LauncherJournal", "download.journal", false},
        NameCase{"LauncherJournalReplacement", "Download.Journal.tmp", false},
        NameCase{"LauncherUpdateScript", "UPDATE.bat", false},
        NameCase{"LauncherStamp", "bin\\data.dat", false},
        NameCase{"LauncherStampReplacement", "bin\\data.dat.tmp", false},
        NameCase{"LauncherStampBesideAnotherGame", "data.dat", false, "game.exe"},
        NameCase{"DataFileAwayFromTheStamp", "data.dat", true},
        NameCase{"DataFileInAnotherFolder", "Data\\data.dat", true},
        NameCase{"UpdateScriptInAFolder", "Data\\update.bat", true}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Left out on Windows, where files with these names cannot be created in the first place.
class RefusedName : public testing::TestWithParam<const char*> {};

// The good file is published first, so that there is an earlier list which the refused run could
// have damaged.
TEST_P(RefusedName, NothingIsPublishedAndTheEarlierListStays) {
  Folders f;
  put(f.game / "good.txt", "good");
  ASSERT_EQ(publish(f.options()).code, 0);
  const std::string earlier = slurp(f.out / "files.xml");
  // The path is built from the raw bytes and not through u8path, because several of the names are
  // deliberately not valid UTF-8.
  put(f.game / "sub" / fs::path(std::string(GetParam())), "bad");
  const Published p = publish(f.options());
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("nothing was published"), std::string::npos) << p.err;
  EXPECT_EQ(slurp(f.out / "files.xml"), earlier);
  // The refusal comes from the scan, before any copy is made, so even the folder for the new file
  // does not appear in the output.
  EXPECT_FALSE(fs::exists(f.out / "sub"));
}

// A file can be called back\slash here, but in the list its backslash would be read as a folder
// boundary. Names such as AUX.dat and com0.txt are ordinary here and reserved on Windows.
INSTANTIATE_TEST_SUITE_P(Publisher, RefusedName,
                         testing::Values("ctl\x07.txt", "back\\slash", "star*", "colon:x",
                                         "trailing.", "AUX.dat", "\xFFnot-utf8", "com0.txt",
                                         "COM\xC2\xB9.log",
                                         // names that are not UTF-8: a lone continuation byte,
                                         // an overlong form, a truncated sequence, a surrogate
                                         "a\x80.txt", "\xC0\xAF.txt", "caf\xC3",
                                         "\xED\xA0\x80.txt"));

// Every file of the output folder with its bytes.
std::map<std::string, std::string> outputFolder(const fs::path& out) {
  // Keyed by the path below the folder with "/" between its parts. Two such maps compare a whole
  // publication, names and bytes, in a single expectation.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) files[fs::relative(e.path(), out).generic_string()] = slurp(e.path());
  return files;
}

// A copy that cannot be moved into place (its place is taken by folders) halfway through: the
// copies replaced before it come back, and the earlier list, signature and copies still match.
TEST(Publisher, AMoveThatFailsHalfwayLeavesTheEarlierPublication) {
  Folders f;
  put(f.game / "a.txt", "first");
  put(f.game / "c.txt", "third");
  const std::string keyFile = (u8path(f.tmp.path()) / "key.pem").string();
  std::string publicHex, error;
  ASSERT_TRUE(publisher::makeKey(keyFile, publicHex, error)) << error;
  auto o = f.options();
  o.signKeyFiles = {keyFile};
  ASSERT_EQ(publish(o).code, 0);
  const auto before = outputFolder(f.out);
  // Makes sure that a signature was there, as otherwise the comparison further down would say
  // nothing about it.
  ASSERT_TRUE(before.count("files.xml.sig"));

  put(f.game / "a.txt", "first, changed");       // replaced before the failure
  put(f.game / "b.txt", "new");                  // its copy's place is a folder
  put(f.game / "c.txt", "third, changed");       // never reached
  // A folder with something in it cannot be replaced by a file. The same is done to the .previous
  // name, so that the publisher cannot step around the obstacle by moving it aside.
  put(f.out / "b.txt.bz2" / "x", "in the way");  // and cannot be set aside either
  put(f.out / "b.txt.bz2.previous" / "x", "in the way");
  const Published p = publish(o);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("the earlier publication is unchanged"), std::string::npos) << p.err;
  // Read after the failure. The two files the test itself planted are taken out first, because
  // they were not there in the earlier state.
  auto after = outputFolder(f.out);
  after.erase("b.txt.bz2/x");
  after.erase("b.txt.bz2.previous/x");
  // The chunk store may have gained chunks (named by their content, listed by no list yet).
  std::erase_if(after, [&](const auto& file) {
    return file.first.rfind("chunkstore/", 0) == 0 && !before.count(file.first);
  });
  EXPECT_EQ(after, before);

  // With the obstacles gone the same options must succeed, which shows that the failed run left
  // nothing behind that blocks the next one.
  fs::remove_all(f.out / "b.txt.bz2");
  fs::remove_all(f.out / "b.txt.bz2.previous");
  ASSERT_EQ(publish(o).code, 0);
  const auto published = outputFolder(f.out);
  // The earlier copies are set aside during the move and must be gone once it has succeeded.
  for (const auto& [name, bytes] : published)
    EXPECT_EQ(name.find(".previous"), std::string::npos) << name;
  EXPECT_EQ(unbzip2(published.at("a.txt.bz2")), "first, changed");
  EXPECT_EQ(unbzip2(published.at("b.txt.bz2")), "new");
}

// Two different files here, but one and the same on Windows, where the launcher would write the
// second over the first.
TEST(Publisher, NamesDifferingOnlyInCaseAreRefused) {
  Folders f;
  put(f.game / "Data" / "a.txt", "1");
  put(f.game / "data" / "A.TXT", "2");
  const Published p = publish(f.options());
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("letter case"), std::string::npos) << p.err;
  EXPECT_FALSE(fs::exists(f.out / "files.xml"));
}
#endif

// Told the game executable, the publisher refuses the places of the launchers' stamp and sequence
// record beside it; not told, it cannot know them and publishes such names with a warning. The
// update script is the launcher's in any case.
TEST(Publisher, TheLaunchersOwnFilesAreRefused) {
  // Each row plants one file and says how the publisher must answer: the exit code, and a part of
  // the error output or no output at all. The paths come in both spellings, with "/" and with
  // backslashes, because --game-exe takes either.
  const struct {
    const char* what;
    const char* gameExe;  // --game-exe; empty: not given
    const char* file;     // below the game folder, "/" between folders
    int code;
    const char* err;  // what the error output says; empty: nothing
  } cases[] = {
      {"stamp, game known", "bin\\game.exe", "bin/data.dat", 1,
       "bin\\data.dat: the launcher keeps a file of its own under this name"},
      {"stamp, game known with /", "bin/game.exe", "bin/DATA.DAT", 1,
       "bin\\DATA.DAT: the launcher keeps a file of its own under this name"},
      {"stamp replacement, game known", "bin\\game.exe", "bin/data.dat.tmp", 1,
       "bin\\data.dat.tmp: the launcher keeps a file of its own under this name"},
      {"sequence record, game known", "bin\\game.exe", "bin/files.seq", 1,
       "bin\\files.seq: the launcher keeps a file of its own under this name"},
      {"data file away from the stamp", "game.exe", "bin/data.dat", 0, ""},
      {"data file, game not known", "", "bin/data.dat", 0,
       "orv-publish: warning: bin\\data.dat: launchers keep a record of their own under this name"},
      {"sequence file, game not known", "", "files.seq", 0,
       "orv-publish: warning: files.seq: launchers keep a record of their own under this name"},
      {"update script", "", "update.bat", 1,
       "update.bat: the launcher keeps a file of its own under this name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    // The game lies in bin in every case. Only the option and the planted file change, so the
    // different answers come from what the publisher was told.
    put(f.game / "bin" / "game.exe", "MZ game");
    put(below(f.game, c.file), "game data");
    auto o = f.options();
    o.gameExe = c.gameExe;
    const Published p = publish(o);
    EXPECT_EQ(p.code, c.code) << p.err;
    // An empty text means that nothing may be printed to the error output, which catches a warning
    // where none is due.
    if (*c.err) {
      EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
    } else {
      EXPECT_EQ(p.err, "");
    }
    // The list exists exactly when the exit code is 0. The cases that only warn are published all
    // the same.
    EXPECT_EQ(fs::exists(f.out / "files.xml"), c.code == 0);
  }
}

TEST(Publisher, BadInputGetsAMessageAndANonZeroExit) {
  Folders f;
  auto o = f.options();
  // The folders are only named so far and nothing has been put into them, so the first check of
  // the run fails.
  Published p = publish(o);  // no game folder
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("does not exist"), std::string::npos) << p.err;

  put(f.game / "a.txt", "a");
  // A plain file lies where the output folder should go. Creating the folder cannot succeed, and
  // the run must say so and not carry on.
  put(f.out, "a file where the output folder should be");
  p = publish(o);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("output folder"), std::string::npos) << p.err;

  // A fresh place for the output, since the first one is blocked by the file. This time the
  // folders are fine and it is the launcher's name that cannot be found in the game folder.
  o.outDir = Folders::asUtf8(u8path(f.tmp.path()) / "site2");
  o.selfName = "launcher.exe";
  p = publish(o);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("launcher.exe"), std::string::npos) << p.err;
  EXPECT_FALSE(fs::exists(u8path(o.outDir) / "files.xml"));
}

// Checks the signature with OpenSSL directly and not with the launcher's code, so a mistake shared
// by both sides of this project could not hide.
TEST(Publisher, SignatureIsEd25519OverTheExactListBytes) {
  Folders f;
  put(f.game / "a.txt", "a");
  const std::string keyFile = Folders::asUtf8(u8path(f.tmp.path()) / "operator.pem");
  std::string publicHex, error;
  ASSERT_TRUE(publisher::makeKey(keyFile, publicHex, error)) << error;
  // 64 hexadecimal digits stand for the 32 bytes of an Ed25519 public key.
  ASSERT_EQ(publicHex.size(), 64u);
  EXPECT_FALSE(publisher::makeKey(keyFile, publicHex, error));  // never overwritten

  auto o = f.options();
  o.signKeyFiles = {keyFile};
  ASSERT_EQ(publish(o).code, 0);
  const std::string list = slurp(f.out / "files.xml");
  const std::string sig = slurp(f.out / "files.xml.sig");
  // An Ed25519 signature has 64 bytes and the file holds it raw, without any encoding. One key
  // gives one signature.
  ASSERT_EQ(sig.size(), 64u);

  unsigned char raw[32];
  // Two digits make one byte: the pair at positions 2i and 2i + 1 becomes raw[i].
  for (int i = 0; i < 32; ++i)
    raw[i] = static_cast<unsigned char>(std::stoi(publicHex.substr(2 * i, 2), nullptr, 16));
  EVP_PKEY* pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw);
  ASSERT_NE(pub, nullptr);
  // Takes the bytes as a parameter while the signature stays the same, so the true list and an
  // altered one go through the same check. No digest is named because Ed25519 does its own
  // hashing.
  auto verifies = [&](const std::string& bytes) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pub) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  };
  EXPECT_TRUE(verifies(list));
  std::string altered = list;
  // One flipped bit in the middle of the list is enough to make the signature fail.
  altered[altered.size() / 2] ^= 1;
  EXPECT_FALSE(verifies(altered));
  EVP_PKEY_free(pub);

  // Published again without a key: the stale signature goes.
  ASSERT_EQ(publish(f.options()).code, 0);
  // An old signature beside a new list would not match it, so an unsigned publication has to
  // remove it.
  EXPECT_FALSE(fs::exists(f.out / "files.xml.sig"));
}

// The list's root as the launcher reads it.
listformat::ListEdition editionOf(const fs::path& out) {
  ui::initMainThread();
  TMemoryStream stream;
  const std::string bytes = slurp(out / "files.xml");
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  FileSet set;
  File self;
  MessageRecord problem;
  ListHead head;
  EXPECT_TRUE(readFileList(stream, set, self, problem, &head)) << problem.text;
  EXPECT_EQ(head.problem, "");
  return head.edition;
}

// Returns the path of the private key, ready for signKeyFiles, and hands back the public key
// through publicHex.
std::string makeKeyFile(const Folders& f, const char* name, std::string& publicHex) {
  const std::string file = Folders::asUtf8(u8path(f.tmp.path()) / name);
  std::string error;
  EXPECT_TRUE(publisher::makeKey(file, publicHex, error)) << error;
  return file;
}

// Each publication of a folder lists a higher sequence than the one before; an operator's own
// sequence must lie above it, and one that does not publishes nothing.
TEST(Publisher, SequenceGrowsWithEveryPublicationAndIsNeverLowered) {
  Folders f;
  put(f.game / "a.txt", "a");
  auto o = f.options();
  // Small numbers chosen by hand work because the folder has no earlier list. The clock sets the
  // sequence only when none is asked for.
  o.sequence = 1;
  ASSERT_EQ(publish(o).code, 0);
  EXPECT_EQ(editionOf(f.out).sequence, 1u);
  o.sequence = 2;
  ASSERT_EQ(publish(o).code, 0);
  EXPECT_EQ(editionOf(f.out).sequence, 2u);

  const std::string published = slurp(f.out / "files.xml");
  // The changed file makes sure that a run which wrongly went ahead would also produce a different
  // list.
  put(f.game / "a.txt", "changed");
  // Tries the same number as well as a lower one: the new sequence must be strictly above the
  // earlier 2.
  for (const uint64_t lower : {2u, 1u}) {
    o.sequence = lower;
    const Published p = publish(o);
    EXPECT_EQ(p.code, 1);
    EXPECT_NE(p.err.find("--sequence " + std::to_string(lower) +
                         " does not lie above the earlier list's 2"),
              std::string::npos)
        << p.err;
    EXPECT_EQ(slurp(f.out / "files.xml"), published);
  }

  // Not asked: one above the earlier list, at least the time in milliseconds, said in the summary.
  const int64_t before = millisecondsSince1970();
  const Published p = publish(f.options());
  ASSERT_EQ(p.code, 0) << p.err;
  // If the list had no sequence this would be 0 and fail the next comparison, with no need for a
  // separate check.
  const uint64_t derived = editionOf(f.out).sequence.value_or(0);
  EXPECT_GE(derived, static_cast<uint64_t>(before));
  EXPECT_NE(p.out.find("; sequence " + std::to_string(derived) + ", no expiry: "),
            std::string::npos)
      << p.out;
  ASSERT_EQ(publish(f.options()).code, 0);
  // Even if both runs fall into the same millisecond the second is higher, because it also has to
  // be at least one above the earlier list.
  EXPECT_GT(editionOf(f.out).sequence.value_or(0), derived);
}

// Another machine starts from an empty output folder: its first list still lies above every list
// published before it.
TEST(Publisher, PublishingFromAnEmptyOutputFolderDoesNotFallBehind) {
  Folders f;
  put(f.game / "a.txt", "a");
  // Several runs in a row, so that the first folder has a history which the second one knows
  // nothing about.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(publish(f.options()).code, 0);
  const uint64_t earlier = editionOf(f.out).sequence.value_or(0);
  auto o = f.options();
  o.outDir = Folders::asUtf8(u8path(f.tmp.path()) / "elsewhere");
  ASSERT_EQ(publish(o).code, 0);
  // The new folder has no list to count up from. Only the publication time can have put this
  // sequence above the others.
  EXPECT_GT(editionOf(u8path(o.outDir)).sequence.value_or(0), earlier);
}

TEST(Publisher, ExpiresIsTheLifetimeFromNow) {
  Folders f;
  put(f.game / "a.txt", "a");
  auto o = f.options();
  // Thirty days, which is 2592000 seconds.
  o.lifetime = 30 * 86400;
  // Taken before the run, with a second reading after it. The expiry has to lie between the two
  // readings plus the lifetime, so the test does not depend on how long publishing takes.
  const int64_t now = secondsSince1970();
  const Published p = publish(o);
  ASSERT_EQ(p.code, 0) << p.err;
  const listformat::ListEdition e = editionOf(f.out);
  ASSERT_TRUE(e.expires);
  EXPECT_GE(*e.expires, now + 30 * 86400);
  EXPECT_LE(*e.expires, secondsSince1970() + 30 * 86400);
  EXPECT_NE(p.out.find(", expires " + listformat::utcText(*e.expires)), std::string::npos) << p.out;
  // Published again without it: no expiry by default.
  ASSERT_EQ(publish(f.options()).code, 0);
  // The lifetime is not inherited from the earlier list: every publication that should expire has
  // to ask for it.
  EXPECT_FALSE(editionOf(f.out).expires);
}

// Signing again renews the edition and the signatures and leaves every entry and copy as it was.
TEST(Publisher, ResignRenewsTheEditionWithoutTouchingTheFiles) {
  Folders f;
  put(f.game / "a.txt", "a");
  put(f.game / "Data" / "b.txt", "b");
  std::string oldHex, newHex;
  const std::string oldKey = makeKeyFile(f, "old.pem", oldHex);
  const std::string newKey = makeKeyFile(f, "new.pem", newHex);
  auto o = f.options();
  o.signKeyFiles = {oldKey};
  o.lifetime = 86400;
  ASSERT_EQ(publish(o).code, 0);
  const std::string before = slurp(f.out / "files.xml");
  const listformat::ListEdition first = editionOf(f.out);
  const auto copyTime = fs::last_write_time(copyOf(f.out, "Data\\b.txt"));

  // Fresh options without a game folder, which signing again does not use. The second key stands
  // for a changeover in which launchers with either key must accept the list.
  publisher::Options r;
  r.resign = true;
  r.outDir = o.outDir;
  r.signKeyFiles = {oldKey, newKey};
  r.lifetime = 30 * 86400;
  const Published p = publish(r);
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_NE(p.out.find("signed again with 2 keys; sequence "), std::string::npos) << p.out;

  const std::string after = slurp(f.out / "files.xml");
  const listformat::ListEdition renewed = editionOf(f.out);
  EXPECT_GT(renewed.sequence.value_or(0), first.sequence.value_or(0));
  // The first list was to expire after one day and the renewed one after thirty, counted from a
  // later moment. The difference is therefore at least 29 days.
  EXPECT_GE(renewed.expires.value_or(0), first.expires.value_or(0) + 29 * 86400);
  // Putting the renewed edition on the old bytes must give exactly the new ones, which proves that
  // nothing but the root has changed.
  EXPECT_EQ(after, *listformat::withEdition(before, renewed));
  EXPECT_EQ(fs::last_write_time(copyOf(f.out, "Data\\b.txt")), copyTime);
  EXPECT_FALSE(fs::exists(f.out / "files.xml.tmp"));

  const std::string sigs = slurp(f.out / "files.xml.sig");
  // Two keys with 64 bytes each.
  EXPECT_EQ(sigs.size(), 128u);
  EXPECT_EQ(verifyListSignature(oldHex, after, sigs), SignatureCheck::Valid);
  EXPECT_EQ(verifyListSignature(newHex, after, sigs), SignatureCheck::Valid);
  // The cross-check: a signature made for the renewed list is not valid for the bytes of the
  // earlier one.
  EXPECT_EQ(verifyListSignature(newHex, before, sigs), SignatureCheck::Invalid);
}

TEST(Publisher, ResignRefusesWhatItCannotRenew) {
  Folders f;
  std::string hex;
  const std::string key = makeKeyFile(f, "k.pem", hex);
  publisher::Options r;
  r.resign = true;
  r.outDir = Folders::asUtf8(f.out);
  // The output folder does not exist either at this point, but the missing key is what gets
  // reported, since it is checked first.
  Published p = publish(r);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("--resign needs --sign-key"), std::string::npos) << p.err;
  r.signKeyFiles = {key};
  // Now there is a key but still no list, and the run must not leave a signature for something
  // that is not there.
  p = publish(r);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("there is no "), std::string::npos) << p.err;
  EXPECT_FALSE(fs::exists(f.out / "files.xml.sig"));

  // An earlier list whose sequence does not read is not guessed past.
  put(f.out / "files.xml", "<files sequence=\"x\"></files>");
  // The sequence has to grow, and that cannot be ensured when the earlier one cannot be read, so
  // the run is refused and the text in question is quoted.
  p = publish(r);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("Invalid sequence \"x\""), std::string::npos) << p.err;
}

struct GlobCase {
  const char* glob;
  const char* path;
  bool match;
};

class Glob : public testing::TestWithParam<GlobCase> {};

TEST_P(Glob, MatchesBackslashPathsIgnoringCase) {
  EXPECT_EQ(publisher::globMatch(GetParam().glob, GetParam().path), GetParam().match)
      << GetParam().glob << " ~ " << GetParam().path;
}

// A star also runs across folders: bin\* covers bin\a\b.dll. It does not cover binx\a, because the
// backslash has to be there. A question mark stands for exactly one character, and a pattern has
// to reach the end of the path, so *.cfg does not match a.cfg.bak.
INSTANTIATE_TEST_SUITE_P(Publisher, Glob,
                         testing::Values(GlobCase{"*.exe", "game.exe", true},
                                         GlobCase{"*.exe", "bin\\Game.EXE", true},
                                         GlobCase{"bin\\*", "bin\\a\\b.dll", true},
                                         GlobCase{"bin\\*", "binx\\a", false},
                                         GlobCase{"data\\?.pak", "Data\\1.pak", true},
                                         GlobCase{"data\\?.pak", "Data\\12.pak", false},
                                         GlobCase{"*.cfg", "a.cfg.bak", false},
                                         GlobCase{"settings.ini", "settings.ini", true}));

TEST(Publisher, RulesFileLinesAreCheckedWithTheirNumber) {
  std::vector<publisher::Rule> rules;
  std::string error;
  ASSERT_TRUE(
      publisher::parseRules("# comment\n\ncritical bin/*.exe\r\nonce  *.cfg  \n", rules, error));
  // Four lines give two rules, since the comment and the blank line add none. The first rule also
  // loses its carriage return and has its "/" turned round, and the second loses the blanks around
  // its pattern.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_TRUE(rules[0].critical);
  EXPECT_EQ(rules[0].glob, "bin\\*.exe");
  EXPECT_FALSE(rules[1].critical);
  EXPECT_EQ(rules[1].glob, "*.cfg");
  rules.clear();
  EXPECT_FALSE(publisher::parseRules("once a\nsometimes b\n", rules, error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

// Goes from accepted command lines to refused ones. It only parses them, so none of the files and
// folders named here need to exist.
TEST(Publisher, CommandLine) {
  publisher::Options o;
  std::string error;
  EXPECT_TRUE(publisher::parseArguments(
      {"game", "site", "--rules", "r.txt", "--self", "l.exe", "--game-exe", "bin/game.exe"}, o,
      error));
  EXPECT_EQ(o.gameDir, "game");
  EXPECT_EQ(o.outDir, "site");
  EXPECT_EQ(o.rulesFile, "r.txt");
  EXPECT_EQ(o.selfName, "l.exe");
  EXPECT_EQ(o.gameExe, "bin/game.exe");
  publisher::Options k;
  EXPECT_TRUE(publisher::parseArguments({"--make-key", "k.pem"}, k, error));
  // The empty game folder is what tells the run to stop once the key is written.
  EXPECT_TRUE(k.gameDir.empty());
  publisher::Options bad;
  EXPECT_FALSE(publisher::parseArguments({"game"}, bad, error));
  EXPECT_FALSE(publisher::parseArguments({"game", "site", "--sign-key"}, bad, error));
  EXPECT_FALSE(publisher::parseArguments({"game", "site", "--game-exe"}, bad, error));
  EXPECT_FALSE(publisher::parseArguments({"game", "site", "--bogus"}, bad, error));

  publisher::Options e;
  EXPECT_TRUE(publisher::parseArguments({"game", "site", "--sign-key", "old.pem", "--sign-key",
                                         "new.pem", "--sequence", "7", "--expires", "4w"},
                                        e, error))
      << error;
  // The option may be repeated, and the keys keep the order in which they were given.
  EXPECT_EQ(e.signKeyFiles, (std::vector<std::string>{"old.pem", "new.pem"}));
  EXPECT_EQ(e.sequence, 7u);
  // Four weeks are 28 days, kept in seconds.
  EXPECT_EQ(e.lifetime, 28 * 86400);
  publisher::Options r;
  EXPECT_TRUE(publisher::parseArguments({"--resign", "site", "--sign-key", "k.pem"}, r, error));
  EXPECT_TRUE(r.resign);
  EXPECT_EQ(r.outDir, "site");
  publisher::Options c;
  EXPECT_TRUE(c.chunks);
  EXPECT_TRUE(
      publisher::parseArguments({"game", "site", "--no-chunks", "--chunk-level", "3"}, c, error));
  EXPECT_FALSE(c.chunks);
  EXPECT_EQ(c.chunkLevel, 3);
  // Each row breaks one rule. Among them are a sequence of 19 digits, a lifetime without a unit
  // and one with a unit that is not known, levels just outside 1 to 19, and signing again with a
  // game folder or a launcher name.
  const std::vector<std::vector<std::string>> refused = {
      {"game", "site", "--sequence", "0"},
      {"game", "site", "--sequence", "-3"},
      {"game", "site", "--sequence", "1000000000000000000"},
      {"game", "site", "--expires", "30"},
      {"game", "site", "--expires", "0d"},
      {"game", "site", "--expires", "3651d"},
      {"game", "site", "--expires", "1y"},
      {"--resign", "game", "site", "--sign-key", "k.pem"},
      {"--resign", "site", "--self", "l.exe"},
      {"game", "site", "--chunk-level", "0"},
      {"game", "site", "--chunk-level", "20"},
      {"game", "site", "--chunk-level", "9x"},
  };
  for (const auto& args : refused) {
    // New options for each row, so that nothing set by one refused line can influence the next.
    // The message below prints the third and fourth argument, so a row needs at least four.
    publisher::Options x;
    EXPECT_FALSE(publisher::parseArguments(args, x, error)) << args[2] << " " << args[3];
  }
}

// --prune and --keep: a number of publications from 1, only with a publication that writes the
// store.
TEST(Publisher, PruneOptionsOnTheCommandLine) {
  // A row without an error text must be accepted and give the values that follow it. The defaults
  // of the struct describe a command line on which nothing about pruning is said.
  const struct {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
    bool prune = false;
    unsigned keep = publisher::kDefaultKeep;
  } cases[] = {
      {{"game", "site"}, ""},
      {{"game", "site", "--prune"}, "", true},
      {{"game", "site", "--prune", "--keep", "2"}, "", true, 2},
      {{"game", "site", "--keep", "1", "--prune"}, "", true, 1},
      {{"game", "site", "--prune", "--keep", "4294967295"}, "", true, 4294967295u},
      {{"game", "site", "--prune", "--keep", "0"}, "--keep takes a number of publications"},
      {{"game", "site", "--prune", "--keep", "-1"}, "--keep takes a number of publications"},
      {{"game", "site", "--prune", "--keep", "2x"}, "--keep takes a number of publications"},
      {{"game", "site", "--prune", "--keep", ""}, "--keep takes a number of publications"},
      {{"game", "site", "--prune", "--keep", "4294967296"},
       "--keep takes a number of publications"},
      {{"game", "site", "--prune", "--keep"}, "--keep needs a value"},
      {{"game", "site", "--keep", "3"}, "--keep goes with --prune"},
      {{"game", "site", "--prune", "--no-chunks"}, "which --no-chunks does not write"},
      {{"--resign", "site", "--sign-key", "k.pem", "--prune"}, "not with --resign"},
      {{"--make-key", "k.pem", "--prune"}, "expected a game folder and an output folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    publisher::Options o;
    std::string error;
    const bool ok = publisher::parseArguments(c.args, o, error);
    // An empty error text stands for a command line that has to be accepted.
    EXPECT_EQ(ok, !*c.error) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // After a refusal the options may be half filled, so their values are not compared.
      continue;
    }
    EXPECT_EQ(o.prune, c.prune);
    // keep is set only when the option was given, which lets the parser tell an explicit value
    // from the default.
    EXPECT_EQ(o.keep.value_or(publisher::kDefaultKeep), c.keep);
  }
  EXPECT_NE(publisher::usage().find("[--prune [--keep N]]"), std::string::npos);
  EXPECT_NE(publisher::usage().find("default " + std::to_string(publisher::kDefaultKeep)),
            std::string::npos);
}

// --- the chunk store ---

std::string randomText(size_t n, uint32_t seed) {
  // A fixed seed gives the same bytes on every run and platform, because the standard defines what
  // this generator returns. Equal seeds mean equal content, and different seeds mean content with
  // no chunks in common.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The entry's chunk index as the store holds it, checked against the digest the list names.
std::optional<listformat::ChunkIndex> storedIndex(const fs::path& out, const std::string& digest) {
  const auto d = listformat::digestFromText(digest);
  if (!d) return std::nullopt;
  // A missing file reads as empty. Its digest is then not the one asked for, so an absent index
  // and a damaged one both end in nothing.
  const std::string bytes = slurp(out / listformat::indexStorePath(*d));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (listformat::chunkDigest(p, bytes.size()) != *d) return std::nullopt;
  return listformat::readChunkIndex(bytes);
}

// A file put together again from the store, each chunk checked against its digest.
std::string rebuilt(const fs::path& out, const listformat::ChunkIndex& index) {
  std::string file;
  for (const listformat::ChunkRef& c : index.chunks) {
    const std::string packed = slurp(out / listformat::chunkStorePath(c.digest));
    // The index names the compressed size of each chunk too, and it has to agree with the file in
    // the store. The odd texts returned on errors cannot be mistaken for a test file's content.
    if (packed.size() != c.stored) return "<stored size>";
    std::string chunk(c.size, '\0');
    // The buffer has exactly the size the index promises, so a chunk that unpacks to more makes
    // zstd report an error, and one that unpacks to less is caught by the comparison below.
    const size_t got = ZSTD_decompress(chunk.data(), chunk.size(), packed.data(), packed.size());
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    if (ZSTD_isError(got) || got != c.size || listformat::chunkDigest(p, got) != c.digest)
      return "<chunk>";
    file += chunk;
  }
  return file;
}

// The entries' "chunks" attributes by path.
std::map<std::string, std::string> listedIndexes(const fs::path& out) {
  // Reads the text of the list line by line, which works because the writer puts each entry on a
  // line of its own. The offsets 7 and 9 are the lengths of the two search strings, and the digest
  // has 64 digits. An entry without chunks is kept with an empty text; lines without a path, such
  // as the root, are skipped.
  std::map<std::string, std::string> found;
  std::istringstream list(slurp(out / "files.xml"));
  for (std::string line; std::getline(list, line);) {
    const size_t path = line.find(" path=\""), chunks = line.find(" chunks=\"");
    if (path == std::string::npos) continue;
    const size_t pathEnd = line.find('"', path + 7);
    found[line.substr(path + 7, pathEnd - path - 7)] =
        chunks == std::string::npos ? "" : line.substr(chunks + 9, 64);
  }
  return found;
}

// Everything below chunkstore counts, so indexes and publication records are in the set along with
// the chunks.
std::set<std::string> storeFiles(const fs::path& out) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(out / "chunkstore"))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), out).generic_string());
  return names;
}

TEST(PublisherChunks, EveryFileCanBeRebuiltFromTheStoreTheListNames) {
  Folders f;
  const std::map<std::string, std::string> files{
      {"Data\\big.pak", randomText(700000, 1)},
      {"readme.txt", "a small file"},
      {"empty.bin", ""},
      {"Data\\twin.pak", randomText(700000, 1)},  // the same chunks as big.pak
  };
  for (const auto& [path, bytes] : files) put(below(f.game, path), bytes);
  const Published p = publish(f.options());
  ASSERT_EQ(p.code, 0) << p.err;
  const auto listed = listedIndexes(f.out);
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(listed.count(path));
    const auto index = storedIndex(f.out, listed.at(path));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->fileSize, bytes.size());
    // Compared inside EXPECT_TRUE so that a failure does not print hundreds of thousands of random
    // bytes.
    EXPECT_TRUE(rebuilt(f.out, *index) == bytes);
  }
  // The index is named by its own digest, so two files with the same content lead to a single
  // index and a single set of chunks.
  EXPECT_EQ(listed.at("Data\\big.pak"), listed.at("Data\\twin.pak"));
  // The launcher's reader takes the list as before.
  FileSet set;
  File self;
  EXPECT_TRUE(readList(f.out, set, self));
  EXPECT_EQ(set.size(), files.size());
}

TEST(PublisherChunks, PublishingAgainAfterASmallChangeStoresOnlyTheNewChunks) {
  Folders f;
  std::string pak = randomText(3000000, 2);
  put(f.game / "game.pak", pak);
  put(f.game / "same.dat", randomText(300000, 3));
  ASSERT_EQ(publish(f.options()).code, 0);
  const auto firstStore = storeFiles(f.out);
  const auto firstList = listedIndexes(f.out);

  // The 29 new bytes move the whole second half of the file. Chunks cut at fixed distances would
  // all differ from there on; these have to find the old boundaries again.
  pak.insert(1500000, "a few new bytes in the middle");
  put(f.game / "game.pak", pak);
  ASSERT_EQ(publish(f.options()).code, 0);
  const auto secondStore = storeFiles(f.out);
  const auto secondList = listedIndexes(f.out);
  // Without a prune nothing leaves the store, so launchers that still hold the first list can go
  // on rebuilding from it.
  for (const std::string& name : firstStore) EXPECT_TRUE(secondStore.count(name)) << name;
  // One or two chunks around the change, and the new index.
  EXPECT_LE(secondStore.size() - firstStore.size(), 3u);
  EXPECT_EQ(secondList.at("same.dat"), firstList.at("same.dat"));
  const auto index = storedIndex(f.out, secondList.at("game.pak"));
  ASSERT_TRUE(index);
  EXPECT_TRUE(rebuilt(f.out, *index) == pak);
}

// A new path whose content an earlier path had names that path (a moved file, a copy), so that
// launchers rebuild it from there; new content or a path the earlier list had names none. The
// launcher's own reader takes the hint.
TEST(PublisherChunks, ANewPathWithAnEarlierPathsContentNamesThatPath) {
  // Runs the same story with and without the store, since the hints are given only together with
  // chunks.
  for (const bool chunks : {true, false}) {
    SCOPED_TRACE(chunks ? "with the store" : "without the store");
    Folders f;
    auto o = f.options();
    o.chunks = chunks;
    const std::string moved = randomText(200000, 6), kept = randomText(200000, 7);
    put(below(f.game, "Data\\old.pak"), moved);
    put(f.game / "kept.pak", kept);
    ASSERT_EQ(publish(o).code, 0);
    fs::remove(below(f.game, "Data\\old.pak"));
    put(below(f.game, "Data\\new\\moved.pak"), moved);
    // The original stays where it is this time, so a copy is tested beside the moved file.
    put(f.game / "copy.pak", kept);
    put(f.game / "fresh.pak", randomText(200000, 8));
    ASSERT_EQ(publish(o).code, 0);

    FileSet set;
    File self;
    ASSERT_TRUE(readList(f.out, set, self));
    const std::map<std::string, std::string> hints{{"Data\\new\\moved.pak", "Data\\old.pak"},
                                                   {"copy.pak", "kept.pak"},
                                                   {"fresh.pak", ""},
                                                   {"kept.pak", ""}};
    for (const auto& [path, from] : hints) {
      const File* e = find(set, path);
      ASSERT_TRUE(e) << path;
      // Without the store each of the four entries must come without a hint, the moved file among
      // them.
      EXPECT_EQ(e->movedFrom, chunks ? from : "") << path;
    }
  }
}

TEST(PublisherChunks, WithoutTheStoreTheListNamesNone) {
  Folders f;
  put(f.game / "a.txt", "a");
  auto o = f.options();
  o.chunks = false;
  ASSERT_EQ(publish(o).code, 0);
  // Not even an empty folder may appear when the store is turned off.
  EXPECT_FALSE(fs::exists(f.out / "chunkstore"));
  EXPECT_EQ(listedIndexes(f.out).at("a.txt"), "");
}

// A store file that is not what its name says would be served to every launcher forever: an empty
// one (a full disk, a copy to the host that failed) is written again.
TEST(PublisherChunks, AnEmptyStoreFileIsWrittenAgain) {
  Folders f;
  put(f.game / "a.dat", randomText(100000, 4));
  ASSERT_EQ(publish(f.options()).code, 0);
  // Kept in memory from the first publication. The last line of the test uses it to rebuild the
  // file, whatever the later lists say.
  const auto index = storedIndex(f.out, listedIndexes(f.out).at("a.dat"));
  ASSERT_TRUE(index);
  const fs::path chunk = f.out / listformat::chunkStorePath(index->chunks[0].digest);
  // Empties one chunk that the first content needs. Its name still promises that content, so a
  // check for the mere existence of the file would be satisfied with it.
  put(chunk, "");
  put(f.game / "a.dat", randomText(100000, 5));  // changed: cut again
  ASSERT_EQ(publish(f.options()).code, 0);
  put(f.game / "a.dat", randomText(100000, 4));  // back to the first content
  ASSERT_EQ(publish(f.options()).code, 0);
  // The index is the one from the beginning, so this succeeds only if the emptied chunk has been
  // written again.
  EXPECT_TRUE(rebuilt(f.out, *index) == randomText(100000, 4));
}

// --- pruning the chunk store ---

// A game in its nth edition: a large file with a few bytes put in further ahead in each edition
// (most chunks shared), a file whose every chunk is new in each edition, one file only in the
// first and one from the second on, and one that never changes.
std::map<std::string, std::string> gameEdition(int n) {
  // Always built from the same seed and then changed step by step, so edition 3 contains the
  // insertions of 2 and 3: at 400000 and at 600000. What lies before the first insertion is the
  // same in all editions.
  std::string pak = randomText(800000, 7);
  for (int e = 2; e <= n; ++e)
    pak.insert(static_cast<size_t>(200000 * e), "edition " + std::to_string(e));
  std::map<std::string, std::string> files{
      {"game.pak", pak},
      {"Data\\changing.dat", randomText(200000, 100 + n)},
      {"same.dat", randomText(150000, 8)},
  };
  if (n == 1) files["Data\\first only.dat"] = randomText(150000, 9);
  if (n >= 2) files["later.dat"] = randomText(100000, 10);
  return files;
}

// What a publication needs of the store and the files it stands for.
struct PublishedEdition {
  std::map<std::string, std::string> files;   // by list path
  std::map<std::string, std::string> listed;  // each entry's index digest
  std::set<std::string> needs;                // store paths of its indexes and their chunks
  uint64_t sequence = 0;
};

// The game folder replaced by the nth edition, then published with o (at a quick chunk level);
// what the output folder's list then names.
PublishedEdition publishEdition(const Folders& f, int n, publisher::Options o, Published& p) {
  // The level decides only how hard zstd works on each chunk, so the quick one saves time without
  // changing where files are cut.
  o.chunkLevel = 1;
  // Cleared first, so that a file belonging only to the previous edition does not slip into this
  // one.
  fs::remove_all(f.game);
  PublishedEdition e;
  e.files = gameEdition(n);
  for (const auto& [path, bytes] : e.files) put(below(f.game, path), bytes);
  p = publish(o);
  e.listed = listedIndexes(f.out);
  e.sequence = editionOf(f.out).sequence.value_or(0);
  for (const auto& [path, digest] : e.listed) {
    const auto d = listformat::digestFromText(digest);
    // Entries without a digest come from a publication without the store and need nothing from it.
    if (!d) continue;
    e.needs.insert(listformat::indexStorePath(*d));
    // An index that cannot be read adds its own path but no chunks. The tests that compare needs
    // therefore depend on the store being whole at this moment.
    if (const auto index = storedIndex(f.out, digest))
      for (const listformat::ChunkRef& c : index->chunks)
        e.needs.insert(listformat::chunkStorePath(c.digest));
  }
  return e;
}

publisher::Options pruning(const Folders& f, unsigned keep) {
  publisher::Options o = f.options();
  o.prune = true;
  o.keep = keep;
  return o;
}

// Some tests call this with sequence 0 just to reach the folder above it, where all the records
// lie.
fs::path recordOf(const Folders& f, uint64_t sequence) {
  return f.out / listformat::publicationRecordPath(sequence);
}

// Every file of the edition put together again from the store alone.
void expectRebuilds(const Folders& f, const PublishedEdition& e) {
  // An ASSERT in here leaves only this function and not the test that called it, so that test goes
  // on with its other checks.
  for (const auto& [path, bytes] : e.files) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(e.listed.count(path));
    const auto index = storedIndex(f.out, e.listed.at(path));
    ASSERT_TRUE(index);
    EXPECT_TRUE(rebuilt(f.out, *index) == bytes);
  }
}

// The set a without the members of b. The first argument is a copy, so the caller's set stays as
// it is and calls can be nested.
std::set<std::string> without(std::set<std::string> a, const std::set<std::string>& b) {
  for (const std::string& x : b) a.erase(x);
  return a;
}

size_t countUnder(const std::set<std::string>& paths, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      paths.begin(), paths.end(), [&](const std::string& p) { return p.rfind(prefix, 0) == 0; }));
}

TEST(PublisherPrune, EachPublicationRecordsTheIndexesItsListNames) {
  Folders f;
  Published p;
  std::vector<PublishedEdition> editions;
  for (int n = 1; n <= 2; ++n) {
    editions.push_back(publishEdition(f, n, f.options(), p));
    ASSERT_EQ(p.code, 0) << p.err;
  }
  for (const PublishedEdition& e : editions) {
    std::set<std::string> digests;
    for (const auto& [path, digest] : e.listed) digests.insert(digest);
    // A record holds each digest once, in sorted order, one to a line. The set above provides both
    // the order and the removal of doubles.
    std::string expected;
    for (const std::string& d : digests) expected += d + "\n";
    EXPECT_EQ(slurp(recordOf(f, e.sequence)), expected) << e.sequence;
  }
  // Confirms that the two editions share an index, so that both records name a digest in common.
  EXPECT_EQ(editions[0].listed.at("same.dat"), editions[1].listed.at("same.dat"));

  // A publication that fails while moving its files into place leaves no record; one without
  // the store writes none.
  put(f.game / "b.txt", "new");
  put(f.out / "b.txt.bz2" / "x", "in the way");
  put(f.out / "b.txt.bz2.previous" / "x", "in the way");
  // By the time this run fails its record has already been placed, because the record comes before
  // the list. It has to be taken back along with the copies.
  ASSERT_EQ(publish(f.options()).code, 1);
  fs::remove_all(f.out / "b.txt.bz2");
  fs::remove_all(f.out / "b.txt.bz2.previous");
  auto o = f.options();
  o.chunks = false;
  ASSERT_EQ(publish(o).code, 0);
  std::set<std::string> records;
  for (const auto& entry : fs::directory_iterator(recordOf(f, 0).parent_path()))
    records.insert(entry.path().filename().string());
  // Four runs, two records: the failed one and the one without the store have added none.
  EXPECT_EQ(records, (std::set<std::string>{std::to_string(editions[0].sequence) + ".txt",
                                            std::to_string(editions[1].sequence) + ".txt"}));
}

TEST(PublisherPrune, KeepingTwoLeavesBothNewestEditionsWholeAndRemovesWhatOnlyTheFirstNeeded) {
  Folders f;
  Published p;
  std::vector<PublishedEdition> e;
  e.push_back(publishEdition(f, 1, f.options(), p));
  e.push_back(publishEdition(f, 2, f.options(), p));
  ASSERT_EQ(p.code, 0) << p.err;
  // Taken before the third edition, to tell apart what the prune removed and what the new
  // publication added.
  const std::set<std::string> before = storeFiles(f.out);
  // The prune counts the publication it belongs to, so keeping two means the second and the third
  // edition.
  e.push_back(publishEdition(f, 3, pruning(f, 2), p));
  ASSERT_EQ(p.code, 0) << p.err;

  expectRebuilds(f, e[1]);
  expectRebuilds(f, e[2]);
  // What the first edition needed and neither of the kept ones does. Exactly this should go,
  // together with the first record.
  const std::set<std::string> onlyFirst = without(without(e[0].needs, e[1].needs), e[2].needs);
  // The fixture holds chunks and an index only the first edition needed, and chunks it shares.
  ASSERT_GT(countUnder(onlyFirst, "chunkstore/index/"), 0u);
  ASSERT_GT(onlyFirst.size(), countUnder(onlyFirst, "chunkstore/index/"));
  // If all or none of the first edition's objects were shared, the test could not show that a
  // prune tells shared objects from the others.
  ASSERT_LT(onlyFirst.size(), e[0].needs.size());
  const std::set<std::string> after = storeFiles(f.out);
  for (const std::string& gone : onlyFirst) EXPECT_FALSE(after.count(gone)) << gone;
  EXPECT_FALSE(fs::exists(recordOf(f, e[0].sequence)));
  EXPECT_TRUE(fs::exists(recordOf(f, e[1].sequence)));
  EXPECT_TRUE(fs::exists(recordOf(f, e[2].sequence)));
  // Nothing else went: what stayed of the store before is what the kept editions need.
  std::set<std::string> stayed = without(before, onlyFirst);
  // The record is not part of what an edition needs, so it is taken out separately before the
  // remaining files are checked.
  stayed.erase(listformat::publicationRecordPath(e[0].sequence));
  for (const std::string& kept : stayed) EXPECT_TRUE(after.count(kept)) << kept;

  // The summary must give the same numbers as the sets. The chunks are whatever is left once the
  // indexes are taken off.
  const size_t indexes = countUnder(onlyFirst, "chunkstore/index/");
  EXPECT_NE(
      p.out.find("chunk store: kept what the newest 2 publications need; removed 1 record, " +
                 std::to_string(indexes) + (indexes == 1 ? " index, " : " indexes, ") +
                 std::to_string(onlyFirst.size() - indexes) + " chunks and 0 stray temporaries, "),
      std::string::npos)
      << p.out;
}

TEST(PublisherPrune, OnlyTheStoresOwnObjectsAndTheirTemporariesAreRemoved) {
  Folders f;
  Published p;
  const PublishedEdition first = publishEdition(f, 1, f.options(), p);
  ASSERT_EQ(p.code, 0) << p.err;
  // A real digest, because the prune recognises its own files by their names and an invented text
  // would not pass for one.
  const std::string hex = first.listed.at("Data\\changing.dat");
  // The three to be removed are temporaries of an index, a record and a chunk, each with a number
  // after .tmp. The others miss the pattern in one respect: no number, another ending, a folder
  // that does not fit the digest, a sequence with leading zeros, or a place outside chunkstore.
  const struct {
    std::string path;  // below the output folder
    bool removed;
  } planted[] = {
      {"chunkstore/index/" + hex + ".idx.tmp3", true},
      {"chunkstore/publications/17.txt.tmp0", true},
      {"chunkstore/" + hex.substr(0, 2) + "/" + hex + ".zst.tmp12", true},
      {"chunkstore/notes.txt", false},
      {"chunkstore/index/notes.idx.tmp1", false},
      {"chunkstore/index/" + hex + ".idx.tmp", false},
      {"chunkstore/index/" + hex + ".idx.bak", false},
      {"chunkstore/zz/" + hex + ".zst", false},
      {"chunkstore/publications/notes.txt", false},
      {"chunkstore/publications/0017.txt", false},
      {hex.substr(0, 2) + "/" + hex + ".zst", false},
      {"index/" + hex + ".idx", false},
  };
  for (const auto& file : planted) put(f.out / file.path, "planted");
  publishEdition(f, 2, pruning(f, 1), p);
  // The planted files that stay must not make the prune fail either; it passes over them.
  ASSERT_EQ(p.code, 0) << p.err;
  for (const auto& file : planted)
    EXPECT_EQ(fs::exists(f.out / file.path), !file.removed) << file.path;
  EXPECT_NE(p.out.find(" and 3 stray temporaries, "), std::string::npos) << p.out;
  FileSet set;
  File self;
  EXPECT_TRUE(readList(f.out, set, self));
  // The bzip2 copies lie beside the store in the same output folder, and a prune must leave them
  // all in place.
  for (const File& e : set) EXPECT_TRUE(fs::exists(copyOf(f.out, e.path))) << e.path;
}

// An index a kept publication needs that cannot be read hides which chunks it needs: the prune
// stops before removing anything and names the file; the publication itself stands.
TEST(PublisherPrune, AnUnreadableIndexOrRecordRefusesThePruneAndRemovesNothing) {
  // Each row damages one file of the second edition, which is to be kept, in a different way. In
  // the last row the record itself cannot be understood, so it is not even known which indexes are
  // needed.
  const struct {
    const char* what;
    bool index;  // the second edition's own index is damaged; otherwise its record
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"index cut short", true,
       [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); }},
      {"index with a chunk's digest altered", true,
       [](const fs::path& p) {
         std::string bytes = slurp(p);
         bytes[24] ^= 1;  // still a well-formed index, no longer the one its name says
         put(p, bytes);
       }},
      {"index missing", true, [](const fs::path& p) { fs::remove(p); }},
      {"record line", false, [](const fs::path& p) { put(p, "not a digest\n" + slurp(p)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    Published p;
    publishEdition(f, 1, f.options(), p);
    const PublishedEdition second = publishEdition(f, 2, f.options(), p);
    ASSERT_EQ(p.code, 0) << p.err;
    // The third edition does not have this file's content any more. Its publication therefore has
    // no reason to write the index again and so undo the damage.
    const std::string digest = second.listed.at("Data\\changing.dat");  // changes in the third
    const fs::path damaged =
        c.index ? f.out / listformat::indexStorePath(*listformat::digestFromText(digest))
                : recordOf(f, second.sequence);
    c.damage(damaged);
    // A temporary that a working prune would remove. It lies in the store before the run and so
    // belongs to the files that must all still be there afterwards.
    put(f.out / "chunkstore" / "index" / (digest + ".idx.tmp0"), "a stray temporary");
    const std::set<std::string> before = storeFiles(f.out);

    const PublishedEdition third = publishEdition(f, 3, pruning(f, 2), p);
    // The exit code tells of the failed prune although the publication succeeded, as the last
    // lines of the loop confirm.
    EXPECT_EQ(p.code, 1);
    EXPECT_NE(p.err.find(damaged.filename().string()), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("nothing was removed"), std::string::npos) << p.err;
    // The summary appears only when something was removed or the prune went through, and neither
    // is the case here.
    EXPECT_EQ(p.out.find("chunk store:"), std::string::npos) << p.out;
    const std::set<std::string> after = storeFiles(f.out);
    for (const std::string& kept : before) EXPECT_TRUE(after.count(kept)) << kept;
    // The third edition's list is in place and whole.
    EXPECT_NE(third.listed.at("Data\\changing.dat"), digest);
    expectRebuilds(f, third);
  }
}

// A store from before records: its objects belong to publications nobody recorded, which may be
// among the ones to keep. With one to keep, what the current list needs is all that is certain.
TEST(PublisherPrune, AStoreWithoutEarlierRecordsKeepsWhatTheCurrentListNeeds) {
  Folders f;
  Published p;
  const PublishedEdition first = publishEdition(f, 1, f.options(), p);
  const PublishedEdition second = publishEdition(f, 2, f.options(), p);
  ASSERT_EQ(p.code, 0) << p.err;
  // Removes the records of both editions but not their objects, which leaves the store as it would
  // be if records had never been written.
  fs::remove_all(recordOf(f, 0).parent_path());

  // The third run writes the only record there is. That covers the one publication to keep, so the
  // prune can go ahead.
  const PublishedEdition third = publishEdition(f, 3, pruning(f, 1), p);
  ASSERT_EQ(p.code, 0) << p.err;
  expectRebuilds(f, third);
  const std::set<std::string> after = storeFiles(f.out);
  const std::set<std::string> earlierOnly =
      without(without(first.needs, third.needs), second.needs);
  ASSERT_FALSE(earlierOnly.empty());
  for (const std::string& gone : earlierOnly) EXPECT_FALSE(after.count(gone)) << gone;
  std::set<std::string> expected = third.needs;
  expected.insert(listformat::publicationRecordPath(third.sequence));
  // The whole store is compared, so an object left over by mistake is noticed just as much as one
  // that is missing.
  EXPECT_EQ(after, expected);
}

// With more to keep than records, the unrecorded objects stay until records cover every
// publication kept.
TEST(PublisherPrune, ObjectsFromBeforeRecordsStayUntilEveryKeptPublicationHasARecord) {
  Folders f;
  Published p;
  const PublishedEdition first = publishEdition(f, 1, f.options(), p);
  ASSERT_EQ(p.code, 0) << p.err;
  fs::remove_all(recordOf(f, 0).parent_path());
  const std::set<std::string> unrecorded = storeFiles(f.out);

  // Two publications are to be kept but only this one has a record. The objects of the first may
  // belong to the other one, so none of them can go.
  const PublishedEdition second = publishEdition(f, 2, pruning(f, 2), p);
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_NE(p.out.find("chunk store: only 1 publication has a record, fewer than the 2 to keep: "
                       "every index and chunk kept; removed 0 stray temporaries"),
            std::string::npos)
      << p.out;
  const std::set<std::string> kept = storeFiles(f.out);
  // Files that were in the store before any record existed have to survive this run without
  // exception.
  for (const std::string& file : unrecorded) EXPECT_TRUE(kept.count(file)) << file;
  expectRebuilds(f, second);

  // Now the second and third edition both have records, which covers the two to keep. What only
  // the first needed is no longer protected and goes in this run.
  const PublishedEdition third = publishEdition(f, 3, pruning(f, 2), p);
  ASSERT_EQ(p.code, 0) << p.err;
  expectRebuilds(f, second);
  expectRebuilds(f, third);
  const std::set<std::string> firstOnly = without(without(first.needs, second.needs), third.needs);
  ASSERT_FALSE(firstOnly.empty());
  const std::set<std::string> after = storeFiles(f.out);
  for (const std::string& gone : firstOnly) EXPECT_FALSE(after.count(gone)) << gone;
}

}  // namespace
