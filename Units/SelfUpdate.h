#pragma once
// The launcher's self-replacement script.
#include <cstdint>
#include <optional>
#include <string>

#include "framework/process.h"

// How long update.bat tries to remove the old launcher before it gives up, about a second a try.
inline constexpr int kScriptWaitSeconds = 30;

// How the command interpreter is to read update.bat: as UTF-8 after a "chcp 65001" line, or in
// the system's code page, where that line would end the script (the interpreter of Windows 7 and
// earlier stops reading a batch file once the code page is 65001).
enum class ScriptText { Utf8, SystemCodePage };
// Windows 8 (6.2) and later read UTF-8 scripts; no Windows (the tests elsewhere) counts as later.
ScriptText scriptTextFor(const std::optional<proc::WindowsVersion>& version);

// The text of update.bat, CR LF after every line (the names as they are: UTF-8). It works in its
// own folder, waits until the old launcher's file can be removed (at most kScriptWaitSeconds), then
// puts the new copy in its place and starts it; when the file never goes, it starts nothing and
// leaves the ".new" copy. The rename line appears only when the downloaded ".new" file exists.
std::string updateScript(uint32_t processId, const std::string& exeName, const std::string& path,
                         bool newFileExists, ScriptText text = ScriptText::Utf8);

// True when a name can stand between double quotes in update.bat without the command interpreter
// reading any of it as syntax (no quotes, %, &, |, <, >, ^, !, line breaks or control characters)
// and reads as written: ASCII only where the script is read in the system's code page.
bool isScriptSafeName(const std::string& name, ScriptText text = ScriptText::Utf8);

// The address of the launcher's own copy on the server: every byte of the list path escaped, its
// folders' "\" included (as "%2F"), in the system code page the launcher has always sent. The
// headless driver checks this very address.
std::string selfCopyAddress(const std::string& baseUrl, const std::string& selfPath);
