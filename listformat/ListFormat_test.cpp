#include "listformat/ListFormat.h"

#include <gtest/gtest.h>

#include "listformat/WorkNames.h"

namespace {

// Paths a server could use to reach outside the game folder or to confuse Windows.
TEST(ListPaths, HostilePathsAreRefused) {
  const char* hostile[] = {
      "",                              // nothing at all
      "C:\\Windows\\system32\\x.dll",  // drive, absolute
      "c:x.dll",                       // drive-relative
      "\\Windows\\x.dll",              // rooted
      "\\\\server\\share\\x.dll",      // UNC
      "\\\\?\\C:\\x.dll",              // device path
      "\\\\.\\PhysicalDrive0",         // device
      "..\\x.dll",                     // parent
      "Data\\..\\..\\x.dll",           // parent further in
      "Data\\..",                      // parent as last segment
      "Data\\.\\x.dll",                // "." segment
      "game.exe:stream",               // alternate data stream
      "CON",                           // devices, any case, with or without an extension
      "con.txt",
      "Data\\nul",
      "Data\\Aux.dat\\x",
      "COM1",
      "com0.txt",
      "Data\\COM\xC2\xB9.log",
      "lpt9.log",
      "COM\xC2\xB9",  // COM with superscript one
      "CONIN$",
      "Data\\prn .txt",
      "name.",  // trailing dot or space (Windows drops them, so two names meet)
      "name ",
      "Data.\\x",
      "Data \\x",
      "Data\\\\x",  // empty segments
      "Data\\",
      "a\x01z",  // control characters, line breaks
      "a\nz",
      "a\tz",
      "a\x7fz",
      "Data/x.dll",  // "/" is not a separator of the list
      "/etc/passwd",
      "a*z",  // "*" separates names in batch requests
      "a?z",
      "a<z",
      "a>z",
      "a|z",
      "a\"z",
      "\xC0\xAF",      // overlong "/"
      "\xED\xA0\x80",  // a surrogate
      "caf\xC3",       // truncated sequence
      "\xFF",
  };
  const listformat::WorkNames work("game.exe");
  for (const char* p : hostile)
    EXPECT_FALSE(listformat::isSafeListPath(p, work)) << '"' << p << '"';
}

TEST(ListPaths, OrdinaryPathsPass) {
  const char* fine[] = {
      "game.exe",
      "Data\\Textures\\stone wall.png",
      "Data\\caf\xC3\xA9\\\xE6\x97\xA5\\\xF0\x9F\x98\x80.txt",  // non-ASCII letters
      "console.txt",  // not a device: the name merely begins like one
      "COM10",
      "LPT",
      "auxiliary\\nullable.dat",
      ".hidden",
      "a.b.c",
      "Data\\v1.2\\x-y_z~(1)[2]{3}@#$%&!^'+,;=",
  };
  const listformat::WorkNames work("game.exe");
  for (const char* p : fine) EXPECT_TRUE(listformat::isSafeListPath(p, work)) << '"' << p << '"';
}

// The launcher's own files: the temporaries, kept copies and rebuild progress of any entry, the
// journal, the update script, and, where the game executable is known, the stamp and the sequence
// record beside it with the siblings that replace them. A "data.dat" elsewhere is an ordinary game
// file.
TEST(ListPaths, TheLaunchersOwnFilesAreRefused) {
  const struct {
    const char* gameExe;  // nullptr: not known
    const char* path;
    bool refused;
  } cases[] = {
      {nullptr, "Data\\a.pak.orvtmp", true},
      {nullptr, "a.pak.ORVBZ2", true},
      {nullptr, "Data\\a.pak.OrvChunks", true},
      {nullptr, "Download.Journal", true},
      {nullptr, "download.journal.TMP", true},
      {nullptr, "update.bat", true},
      {nullptr, "Update.BAT", true},
      {nullptr, "Data\\update.bat", false},
      {nullptr, "Data\\download.journal", false},
      {nullptr, "download.journal.bak", false},
      {nullptr, "update.bat.txt", false},
      {nullptr, "data.dat", false},  // where the stamp lies is not known
      {nullptr, "bin\\data.dat", false},
      {nullptr, "data.dat.tmp", false},
      {"game.exe", "data.dat", true},
      {"game.exe", "DATA.Dat", true},
      {"game.exe", "data.dat.tmp", true},
      {"game.exe", "update.bat", true},
      {"game.exe", "bin\\data.dat", false},
      {"game.exe", "data.dat.bak", false},
      {"game.exe", "Data\\a.tmp", false},
      {"bin\\game.exe", "bin\\data.dat", true},
      {"bin\\game.exe", "Bin\\Data.DAT", true},
      {"bin\\game.exe", "bin\\data.dat.tmp", true},
      {"bin\\game.exe", "bin\\Files.SEQ", true},
      {"bin\\game.exe", "bin\\files.seq.tmp", true},
      {"bin\\game.exe", "files.seq", false},
      {nullptr, "files.seq", false},
      {"bin\\game.exe", "data.dat", false},
      {"bin\\game.exe", "Data\\data.dat", false},
      {"bin\\game.exe", "bin\\sub\\data.dat", false},
      {"bin/game.exe", "bin\\data.dat", true},
      {"bin\\x64/game.exe", "bin\\x64\\data.dat", true},
      {".\\bin\\\\game.exe", "bin\\data.dat", true},  // Windows resolves "." and doubled separators
      {"tools\\..\\bin\\game.exe", "bin\\data.dat", true},
      {"tools\\..\\bin\\game.exe", "tools\\data.dat", false},
      {"", "data.dat", true},               // no folder: the stamp lies in the launcher's
      {"..\\game.exe", "data.dat", false},  // outside the game folder: no entry reaches it
      {"C:\\Games\\game.exe", "Games\\data.dat", false},
      {"d:game.exe", "data.dat", false},
      {"\\bin\\game.exe", "bin\\data.dat", false},
  };
  for (const auto& c : cases) {
    const listformat::WorkNames work =
        c.gameExe ? listformat::WorkNames(c.gameExe) : listformat::WorkNames();
    const std::string problem = listformat::pathProblem(c.path, work);
    EXPECT_EQ(!problem.empty(), c.refused)
        << (c.gameExe ? c.gameExe : "(unknown)") << ": " << c.path;
    if (c.refused) {
      EXPECT_NE(problem.find("launcher"), std::string::npos) << problem;
    }
  }
}

TEST(ListPaths, TheLaunchersLogAndCrashReportsAreRefused) {
  const struct {
    const char* launcher;
    const char* path;
    bool refused;
  } cases[] = {
      {"Orvandel.exe", "Orvandel.log", true},
      {"Orvandel.exe", "orvandel.LOG", true},
      {"Orvandel.exe", "Orvandel.log.1", true},
      {"Orvandel.exe", "Orvandel.crash", true},
      {"Orvandel.exe", "Orvandel-20261218-041500.dmp", true},
      {"Orvandel.exe", "ORVANDEL-x.DMP", true},
      {"Orvandel.exe", "Orvandel-.dmp", true},
      {"Orvandel.exe", "Orvandel.dmp", false},
      {"Orvandel.exe", "Orvandel-notes.txt", false},
      {"Orvandel.exe", "Data\\Orvandel.log", false},
      {"Orvandel.exe", "game.log", false},
      {"Orvandel.exe", "Orvandel.exe", false},  // the launcher's own entry is a list entry
      {"tools\\Launcher.EXE", "tools\\Launcher.log", true},
      {"tools\\Launcher.EXE", "Launcher.log", false},
      {"Launcher", "Launcher.log", true},  // no ".exe": the whole name is the stem
  };
  for (const auto& c : cases) {
    listformat::WorkNames work("game.exe");
    work.addLauncher(c.launcher);
    const std::string problem = listformat::pathProblem(c.path, work);
    EXPECT_EQ(!problem.empty(), c.refused) << c.launcher << ": " << c.path;
  }
  EXPECT_EQ(logPathOf("C:\\Games\\Orvandel.exe"), "C:\\Games\\Orvandel.log");
  EXPECT_EQ(logPathOf("/games/orv-update"), "/games/orv-update.log");
}

// The stamp lies beside the game executable whichever separator gameExe uses; the run writes
// where start-up reads, also when the launcher's folder comes without its trailing separator.
TEST(StoredStampPath, FolderOfTheGameExecutable) {
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  const struct {
    std::string launcherDir, gameExe, path;
  } cases[] = {{"L\\", "game.exe", "L\\data.dat"},
               {"L\\", "game\\game.exe", "L\\game\\data.dat"},
               {"L\\", "bin/game.exe", "L\\bin/data.dat"},
               {"L\\", "a\\b/c.exe", "L\\a\\b/data.dat"},
               {"L\\", "a/b\\c.exe", "L\\a/b\\data.dat"},
               {"L\\", "d:x.exe", "L\\d:data.dat"},
               {"L\\", "", "L\\data.dat"},
               {"L/", "bin\\game.exe", "L/bin\\data.dat"},
               {"/opt/L", "game.exe", "/opt/L" + sep + "data.dat"},
               {"/opt/L", "bin\\game.exe", "/opt/L" + sep + "bin\\data.dat"},
               {"C:\\Games\\L", "bin/game.exe", "C:\\Games\\L" + sep + "bin/data.dat"},
               {"", "game.exe", "data.dat"},
               {"", "bin\\game.exe", "bin\\data.dat"}};
  for (const auto& c : cases)
    EXPECT_EQ(listformat::storedStampPath(c.launcherDir, c.gameExe), c.path)
        << c.launcherDir << " + " << c.gameExe;
}

TEST(ListTexts, HexAndStampSpelling) {
  const unsigned char bytes[] = {0x00, 0x9f, 0xA0, 0xff};
  const std::string hex = listformat::hexText(bytes, sizeof bytes);
  EXPECT_EQ(hex, "009fa0ff");
  unsigned char back[4] = {};
  ASSERT_TRUE(listformat::decodeHex("009FA0fF", back, 4));
  EXPECT_EQ(std::string(back, back + 4), std::string(bytes, bytes + 4));
  EXPECT_FALSE(listformat::decodeHex(hex.substr(1), back, 4));  // odd length
  EXPECT_FALSE(listformat::decodeHex("009fa0fg", back, 4));
  EXPECT_EQ(listformat::stampText(1.0), "3FF0000000000000");
  EXPECT_EQ(listformat::stampText(-0.0), "8000000000000000");
  for (const double stamp : {0.0, 1.0, -0.0, 1718000000.25})
    EXPECT_EQ(listformat::stampFromText(listformat::stampText(stamp)), stamp);
  EXPECT_EQ(listformat::stampFromText("0003ff0000000000000"), 1.0);  // leading zeros do not count
  for (const char* bad : {"", "-1", "+1", "0x1", " 1", "1 ", "1.5", "13FF0000000000000"})
    EXPECT_FALSE(listformat::stampFromText(bad)) << '"' << bad << '"';
  EXPECT_EQ(listformat::xmlEscape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
}

}  // namespace
