#pragma once
// The executable's string table: the window's texts in both languages.
//
// Windows reads the module's own STRINGTABLE (LoadStringW). Elsewhere a process-wide stand-in
// table, filled by tests, answers the same calls.
#include <string>

namespace strtab {
// The text with that id as UTF-8; false when the id is missing or its text is empty.
[[nodiscard]] bool load(int id, std::string& text);

// The stand-in table (no-ops on Windows).
void setTestString(int id, std::string text);
void clearTestStrings();
}  // namespace strtab
