/*
 * Checks isWebAddress against a table of addresses, among them near misses such as a leading
 * space, a single slash and a longer scheme name.
 */
#include "window/Links.h"

#include <gtest/gtest.h>

namespace {

TEST(Links, OnlyWebPagesGoToTheShell) {
  const struct {
    const char* address;
    bool web;
  } cases[] = {
      {"http://example.test/forum", true},
      {"HTTPS://example.test/", true},
      {"file:///C:/Windows/System32/cmd.exe", false},
      {"\\\\server\\share\\run.exe", false},
      {"C:\\Windows\\notepad.exe", false},
      {"ms-settings:privacy", false},
      {"javascript:alert(1)", false},
      {" http://example.test/", false},  // not an address that starts with the scheme
      {"http:/example.test", false},
      {"httpx://example.test", false},
      {"", false},
  };
  // Prints the address on failure, since all rows share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(isWebAddress(c.address), c.web) << c.address;
}

}  // namespace
