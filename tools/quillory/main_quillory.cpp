// Quillory: writes the launcher's settings into a built launcher executable and reads them back.
#include <iostream>

#include "framework/errors.h"
#include "framework/osfile.h"
#include "tools/common/PeSignature.h"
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

// What the command line asks for.
struct Request {
  std::string exe, blob;
  bool read = false;
  bool help = false;
  std::string problem;                   // what is not understood
  std::vector<std::string> options{""};  // the settings options, as applySettingsOption reads them
};

Request parseRequest(const std::vector<std::string>& args) {
  Request r;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--read") {
      r.read = true;
    } else if (a == "--blob") {
      if (i + 1 >= args.size()) {
        r.problem = "--blob needs a file";
        return r;
      }
      r.blob = args[++i];
    } else if (a == "--help" || a == "-h") {
      r.help = true;
      return r;
    } else if (a.rfind("--", 0) == 0) {
      r.options.push_back(a);
      if (i + 1 < args.size()) r.options.push_back(args[++i]);
    } else if (r.exe.empty()) {
      r.exe = a;
    } else {
      r.problem = "unexpected argument " + a;
      return r;
    }
  }
  if (r.exe.empty() == r.blob.empty()) {
    r.problem = "give a launcher executable or --blob FILE";
  } else if (r.read && (r.exe.empty() || r.options.size() > 1)) {
    r.problem = "--read takes only the launcher";
  }
  return r;
}

// The settings stored in the launcher, if any. Damaged ones throw, unless the options rewrite
// every field (then the fields start empty).
SettingsFields storedSettings(const Request& r) {
  SettingsFields fields;
  if (r.exe.empty()) return fields;
  std::string stored, error;
  if (readRcData(r.exe, ResourceName(settingsResourceId), stored, error)) {
    if (!parseSettingsBlob(stored, fields)) {
      if (r.read) throw Exception("The settings of " + r.exe + " are damaged");
      const std::vector<std::string> missing = missingSettingsOptions(r.options);
      if (!missing.empty()) throw Exception(damagedUnlessComplete(r.exe, missing));
      fields = SettingsFields();  // rewritten whole from the options
    }
  } else if (!error.empty()) {
    throw Exception(error);
  } else if (r.read) {
    throw Exception(r.exe + " has no settings");
  }
  return fields;
}

// The fields to the blob file or into the launcher.
void storeSettings(const Request& r, const SettingsFields& fields) {
  const std::string stored = composeSettingsBlob(fields);
  if (!r.blob.empty()) {
    if (!fsx::writeWholeFile(r.blob, stored)) throw Exception("Cannot write " + r.blob);
    return;
  }
  std::string error;
  const bool wasSigned = isSignedExecutable(r.exe);
  if (!updateRcData(r.exe, {{ResourceName(settingsResourceId), stored}}, error)) {
    throw Exception(error);
  }
  if (wasSigned) std::cerr << "Quillory: " << signatureLostWarning(r.exe) << "\n";
}

int run(const std::vector<std::string>& args) {
  const Request r = parseRequest(args);
  if (r.help) {
    std::cout << kUsage << kSettingsOptionsHelp;
    return 0;
  }
  if (!r.problem.empty()) return usage(r.problem);
  SettingsFields fields = storedSettings(r);
  if (r.read) {
    std::cout << describeSettings(fields);
    return 0;
  }
  for (size_t i = 1; i < r.options.size();) {
    if (!applySettingsOption(r.options, i, fields)) return usage("unknown option " + r.options[i]);
  }
  if (const std::string problem = settingsFieldsProblem(fields); !problem.empty()) {
    std::cerr << "Quillory: " << problem << "\n";
    return 1;
  }
  storeSettings(r, fields);
  std::cout << describeSettings(fields);
  if (const std::string warning = settingsWarning(fields); !warning.empty())
    std::cerr << "Quillory: " << warning << "\n";
  return 0;
}
}  // namespace

int main(int argc, char** argv) { return runTool("Quillory", argc, argv, run); }
