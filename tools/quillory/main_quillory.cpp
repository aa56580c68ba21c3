// Quillory: writes the launcher's settings into a built launcher executable and reads them back.
#include <iostream>

#include "framework/errors.h"
#include "framework/osfile.h"
#include "tools/common/ResourceUpdate.h"
#include "tools/common/ToolArgs.h"
#include "tools/quillory/SettingsOptions.h"

namespace {
const char kUsage[] =
    "usage: Quillory LAUNCHER.exe [options]   set the given values (others are kept)\n"
    "       Quillory LAUNCHER.exe --read      print the stored values\n"
    "       Quillory --blob FILE [options]    write the scrambled settings blob to a file\n"
    "options:\n";

int usage(const std::string& problem) {
  std::cerr << "Quillory: " << problem << "\n" << kUsage << kSettingsOptionsHelp;
  return 2;
}

std::string damagedUnlessComplete(const std::string& exe, const std::vector<std::string>& missing) {
  std::string names;
  for (const std::string& m : missing) names += " " + m;
  return "The settings of " + exe +
         " are damaged and nothing was written: give every field to rewrite them (missing:" +
         names + ")";
}

int run(const std::vector<std::string>& args) {
  std::string exe, blob;
  bool read = false;
  std::vector<std::string> options{""};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--read") {
      read = true;
    } else if (a == "--blob") {
      if (i + 1 >= args.size()) return usage("--blob needs a file");
      blob = args[++i];
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage << kSettingsOptionsHelp;
      return 0;
    } else if (a.rfind("--", 0) == 0) {
      options.push_back(a);
      if (i + 1 < args.size()) options.push_back(args[++i]);
    } else if (exe.empty()) {
      exe = a;
    } else {
      return usage("unexpected argument " + a);
    }
  }
  if (exe.empty() == blob.empty()) return usage("give a launcher executable or --blob FILE");
  if (read && (exe.empty() || options.size() > 1)) return usage("--read takes only the launcher");

  SettingsFields fields;
  if (!exe.empty()) {
    std::string stored, error;
    if (readRcData(exe, ResourceName(settingsResourceId), stored, error)) {
      if (!parseSettingsBlob(stored, fields)) {
        if (read) throw Exception("The settings of " + exe + " are damaged");
        const std::vector<std::string> missing = missingSettingsOptions(options);
        if (!missing.empty()) throw Exception(damagedUnlessComplete(exe, missing));
        fields = SettingsFields();  // rewritten whole from the options
      }
    } else if (!error.empty()) {
      throw Exception(error);
    } else if (read) {
      throw Exception(exe + " has no settings");
    }
  }
  if (read) {
    std::cout << describeSettings(fields);
    return 0;
  }
  for (size_t i = 1; i < options.size();) {
    if (!applySettingsOption(options, i, fields)) return usage("unknown option " + options[i]);
  }
  const std::string problem = settingsFieldsProblem(fields);
  if (!problem.empty()) {
    std::cerr << "Quillory: " << problem << "\n";
    return 1;
  }
  const std::string stored = composeSettingsBlob(fields);
  if (!blob.empty()) {
    if (!fsx::writeWholeFile(blob, stored)) throw Exception("Cannot write " + blob);
  } else {
    std::string error;
    if (!updateRcData(exe, {{ResourceName(settingsResourceId), stored}}, error)) {
      throw Exception(error);
    }
  }
  std::cout << describeSettings(fields);
  if (const std::string warning = settingsWarning(fields); !warning.empty())
    std::cerr << "Quillory: " << warning << "\n";
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return run(toolArguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "Quillory: " << e.what() << "\n";
    return 1;
  }
}
