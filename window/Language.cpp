/*
 * Reads a language's texts from the string table, splits its font text at the first bar and picks
 * the face for its labels. When the language changes, statusParameter has to run while the old
 * texts are still in the list, before loadLanguageTexts replaces them.
 */
#include "window/Language.h"

#include <algorithm>

#include "window/StringTable.h"

void loadLanguageTexts(int base, TStringList& list) {
  list.Clear();
  std::string text;
  for (int id = base; strtab::load(id, text); ++id) list.Add(text);
}

std::string fontResourceOf(const std::string& fontText) {
  const size_t bar = fontText.find('|');
  return bar == std::string::npos ? std::string() : fontText.substr(0, bar);
}

std::string faceNameOf(const std::string& fontText) {
  const size_t bar = fontText.find('|');
  return bar == std::string::npos ? fontText : fontText.substr(bar + 1);
}

std::string labelFace(const std::string& fontText, const std::vector<std::string>& refused) {
  const std::string resource = fontResourceOf(fontText);
  const bool wasRefused =
      !resource.empty() && std::find(refused.begin(), refused.end(), resource) != refused.end();
  return wasRefused ? kFallbackFace : faceNameOf(fontText);
}

std::vector<std::string> languageFontResources() {
  std::vector<std::string> names;
  std::string text;
  for (int id = 0; strtab::load(id, text); id += 100) names.push_back(fontResourceOf(text));
  return names;
}

std::string statusParameter(const std::string& caption, int tag, const TStringList& oldTexts) {
  // With five texts the tags -4 to -1 pass and -5 is refused; an empty list refuses every tag, so
  // the index below stays in range.
  if (tag >= 0 || tag < -oldTexts.Count() + 1) return {};
  const std::string& prefix = oldTexts[-tag];
  if (caption.compare(0, prefix.size(), prefix) != 0) return {};
  return caption.substr(prefix.size());
}
