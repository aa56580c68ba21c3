#pragma once
// The window's texts: one block of string-table ids per language (base 0, 100, ...), each block
// ending at its first missing or empty id. Text 0 of a block is the font text
// "<font resource>|<face name>".
#include <string>
#include <vector>

#include "framework/stringlist.h"

// Empties list and fills it with the texts base, base + 1, ... up to the first missing one.
void loadLanguageTexts(int base, TStringList& list);

// The font resource part of a font text: before the first "|"; empty when there is none.
std::string fontResourceOf(const std::string& fontText);
// The face name part: after the first "|"; the whole text when there is none.
std::string faceNameOf(const std::string& fontText);

// A face every Windows the launcher runs on has, for labels whose embedded font was refused.
inline constexpr const char* kFallbackFace = "Tahoma";
// The face a language's labels are drawn in: its own, or the fallback when the system refused the
// font resource that brings it.
std::string labelFace(const std::string& fontText, const std::vector<std::string>& refused);

// The font resources named by text 0 of every language (ids 0, 100, 200, ... up to the first
// missing text), in that order; duplicates are kept.
std::vector<std::string> languageFontResources();

// The parameter part of a status caption that reads text -tag of the old language followed by a
// parameter. The caption is expected to start with that text; when it does not (the caption was
// set some other way) there is no parameter to carry over and the result is empty. Also empty for
// tag >= 0 and for a tag beyond the list.
std::string statusParameter(const std::string& caption, int tag, const TStringList& oldTexts);
