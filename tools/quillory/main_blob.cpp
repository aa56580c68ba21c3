// orv-settings-blob: writes the launcher's scrambled settings blob to a file, for embedding at
// build time (the same bytes Quillory puts into a built launcher).
#include <iostream>

#include "framework/errors.h"
#include "framework/osfile.h"
#include "tools/common/ToolArgs.h"
#include "tools/quillory/SettingsOptions.h"

namespace {
int run(const std::vector<std::string>& args) {
  SettingsFields fields;
  std::string out;
  for (size_t i = 1; i < args.size();) {
    if (applySettingsOption(args, i, fields)) continue;
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[i + 1];
      i += 2;
      continue;
    }
    std::cerr << "usage: orv-settings-blob --out FILE [options]\n" << kSettingsOptionsHelp;
    return 2;
  }
  if (out.empty()) {
    std::cerr << "orv-settings-blob: --out FILE is required\n";
    return 2;
  }
  const std::string problem = settingsFieldsProblem(fields);
  if (!problem.empty()) {
    std::cerr << "orv-settings-blob: " << problem << "\n";
    return 1;
  }
  if (!fsx::writeWholeFile(out, composeSettingsBlob(fields)))
    throw Exception("Cannot write " + out);
  return 0;
}
}  // namespace

int main(int argc, char** argv) { return runTool("orv-settings-blob", argc, argv, run); }
