#pragma once
// The launcher's self-replacement script.
#include <cstdint>
#include <string>

// How long update.bat tries to remove the old launcher before it gives up, about a second a try.
inline constexpr int kScriptWaitSeconds = 30;

// The text of update.bat: UTF-8, CR LF after every line. It works in its own folder, waits until
// the old launcher's file can be removed (at most kScriptWaitSeconds), then puts the new copy in
// its place and starts it; when the file never goes, it starts nothing and leaves the ".new" copy.
// The rename line appears only when the downloaded ".new" file exists.
std::string updateScript(uint32_t processId, const std::string& exeName, const std::string& path,
                         bool newFileExists);

// True when a name can stand between double quotes in update.bat without the command interpreter
// reading any of it as syntax (no quotes, %, &, |, <, >, ^, !, line breaks or control characters).
bool isScriptSafeName(const std::string& name);

// The address of the launcher's own copy on the server: every byte of the list path escaped, its
// folders' "\" included (as "%2F"), in the system code page the launcher has always sent. The
// headless driver checks this very address.
std::string selfCopyAddress(const std::string& baseUrl, const std::string& selfPath);
