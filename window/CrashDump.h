#pragma once
// A minidump when the launcher dies of a fault nothing handled (an access violation on any thread,
// a C++ exception nobody caught): written beside the launcher as "<stem>-<UTC time>.dmp", the
// newest few kept, with a note that the next start reads to tell the player where it is.
#include <optional>
#include <string>

namespace crashdump {

inline constexpr int kKept = 3;

// Catches the process's unhandled faults from now on and removes all but the newest kKept - 1
// dumps of earlier starts (a new one makes kKept). stem: the dumps' path without "-<time>.dmp".
void install(const std::string& stem);
// The file name of the dump an earlier start left and nobody was told of, which is then
// forgotten; none when the last start ended without one.
std::optional<std::string> takeUnreported(const std::string& stem);
// Where the note of an unreported dump lies.
std::string notePathOf(const std::string& stem);

}  // namespace crashdump
