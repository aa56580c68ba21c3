#pragma once
// The launcher's self-replacement script.
#include <cstdint>
#include <string>

// The text of update.bat: UTF-8, CR LF after every line. The rename line appears only when the
// downloaded ".new" file exists.
std::string updateScript(uint32_t processId, const std::string& exeName, const std::string& path,
                         bool newFileExists);

// True when a name can stand between double quotes in update.bat without the command interpreter
// reading any of it as syntax (no quotes, %, &, |, <, >, ^, !, line breaks or control characters).
bool isScriptSafeName(const std::string& name);
