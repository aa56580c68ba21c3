#pragma once
// The platform's general exception class and the list index error.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Stops the program after an internal consistency check failed: shows the condition and the
// source file, then ends the process (like a failed assertion).
[[noreturn]] void internalCheckFailed(const char* condition, const char* file, int line);
#define ORV_CHECK(cond, file)                                \
  do {                                                       \
    if (!(cond)) internalCheckFailed(#cond, file, __LINE__); \
  } while (0)
