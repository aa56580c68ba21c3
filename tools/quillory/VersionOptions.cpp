/*
 * Turns pairs of option and value from a command line into changes of a VersionInfo. The caller
 * owns the index: applyVersionOption moves it on by two only after a value was applied, so a false
 * return leaves the argument for another reader. hasVersionOption makes the same name test and
 * changes nothing.
 */
#include "tools/quillory/VersionOptions.h"

#include <algorithm>

#include "framework/errors.h"

const char kVersionOptionsHelp[] =
    "  --product-name TEXT  the program's name in Explorer's properties\n"
    "  --company TEXT       the company named there\n"
    "  --product-version X.Y.Z  the product's version (the file version stays the launcher's)\n";

namespace {
bool isVersionOption(const std::string& a) {
  return a == "--product-name" || a == "--company" || a == "--product-version";
}
}  // namespace

bool applyVersionOption(const std::vector<std::string>& args, size_t& i, VersionInfo& info) {
  const std::string& a = args[i];
  if (!isVersionOption(a)) return false;
  if (i + 1 >= args.size()) throw Exception(a + " needs a value");
  const std::string& v = args[i + 1];
  if (a == "--product-name") {
    info.setText("ProductName", v);
  } else if (a == "--company") {
    info.setText("CompanyName", v);
  } else {
    const auto number = versionNumber(v);
    if (!number) throw Exception("--product-version needs X.Y.Z or X.Y.Z.W, each 0 to 65535");
    info.productVersion = *number;
    info.setText("ProductVersion", v);
  }
  i += 2;
  return true;
}

bool hasVersionOption(const std::vector<std::string>& args) {
  // The min keeps the start inside an empty list, where begin() + 1 would lie past the end.
  return std::any_of(args.begin() + std::min<size_t>(1, args.size()), args.end(), isVersionOption);
}
