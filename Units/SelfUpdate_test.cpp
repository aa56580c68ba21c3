#include "Units/SelfUpdate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> splitCrLf(const std::string& s, bool& everyLineEnded) {
  std::vector<std::string> lines;
  size_t start = 0;
  everyLineEnded = true;
  while (start < s.size()) {
    const size_t end = s.find("\r\n", start);
    if (end == std::string::npos) {
      everyLineEnded = false;
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(UpdateScript, LinesInOrderWithTheRename) {
  const std::string script = updateScript(812, "Orvandel.exe", "Orvandel.exe", true);
  EXPECT_NE(script.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark
  bool ended = false;
  const auto lines = splitCrLf(script, ended);
  EXPECT_TRUE(ended);
  const std::vector<std::string> expected = {
      "@echo off",
      "chcp 65001",
      "taskkill /PID 812",
      "ping 127.0.0.1 -n 3 > nul",
      "del \"Orvandel.exe\"",
      "ren \"Orvandel.exe.new\" \"Orvandel.exe\"",
      "start \"\" \"Orvandel.exe\"",
      "del update.bat",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(script.find('\n'), script.find("\r\n") + 1);  // no bare line feeds
}

TEST(UpdateScript, WithoutNewFileTheRenameIsLeftOut) {
  const std::string script =
      updateScript(4294967295u, "Orvandel.exe", "bin\\Orv\xC3\xA9ndel 2.exe", false);
  bool ended = false;
  const auto lines = splitCrLf(script, ended);
  EXPECT_TRUE(ended);
  const std::vector<std::string> expected = {
      "@echo off",
      "chcp 65001",
      "taskkill /PID 4294967295",
      "ping 127.0.0.1 -n 3 > nul",
      "del \"Orvandel.exe\"",
      "start \"\" \"bin\\Orv\xC3\xA9ndel 2.exe\"",
      "del update.bat",
  };
  EXPECT_EQ(lines, expected);
}

TEST(UpdateScript, NamesThatCouldBecomeCommands) {
  const char* refused[] = {
      "a\"b.exe", "%PATH%.exe", "a&calc.exe", "a|b.exe",   "a<b.exe",  "a>b.exe", "a^b.exe",
      "a!b!.exe", "a\r\nb.exe", "a\nb.exe",   "a\x1a.exe", "a\tb.exe", ""};
  for (const char* n : refused) EXPECT_FALSE(isScriptSafeName(n)) << n;
  const char* fine[] = {"Orvandel.exe", "bin\\Orvandel (2).exe", "Orv\xC3\xA9ndel.exe",
                        "a b;c,d=e.exe", "x@y#z$.exe"};
  for (const char* n : fine) EXPECT_TRUE(isScriptSafeName(n)) << n;
}

}  // namespace
