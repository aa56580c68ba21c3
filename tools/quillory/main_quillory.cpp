// Quillory: writes the launcher's settings into a built launcher executable and reads them back.
#include <windows.h>

#include <iostream>
#include <optional>
#include <vector>

#include "framework/errors.h"
#include "framework/osfile.h"
#include "framework/win32_util.h"
#include "tools/common/PeSignature.h"
#include "tools/common/ResourceUpdate.h"
#include "tools/common/ToolArgs.h"
#include "tools/common/VersionInfo.h"
#include "tools/quillory/SettingsOptions.h"
#include "tools/quillory/VersionOptions.h"

namespace {
const char kUsage[] =
    "usage: Quillory LAUNCHER.exe [options]   set the given values (others are kept)\n"
    "       Quillory LAUNCHER.exe --read      print the stored values\n"
    "       Quillory --blob FILE [options]    write the scrambled settings blob to a file\n"
    "options:\n";

// Returns 2, the exit code for a command line that is not understood, so that callers can write
// "return usage(...)".
int usage(const std::string& problem) {
  std::cerr << "Quillory: " << problem << "\n"
            << kUsage << kSettingsOptionsHelp << kVersionOptionsHelp;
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
  // The empty first element stands where a program name would, because the option readers start at
  // index 1. A size of 1 therefore means that no option was given.
  std::vector<std::string> options{""};  // the settings options, as applySettingsOption reads them
};

// Sorts the arguments without judging option names: anything else that starts with "--" goes into
// options together with the argument after it, whatever that is, so in "--company --read" the
// second word is the company's value. Unknown names come to light later, in run. Help and the
// problems found inside the loop return at once, before the checks of combinations.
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
      // An option at the very end goes in alone, which lets applyVersionOption see that its value
      // is missing.
      if (i + 1 < args.size()) r.options.push_back(args[++i]);
    } else if (r.exe.empty()) {
      r.exe = a;
    } else {
      r.problem = "unexpected argument " + a;
      return r;
    }
  }
  // Equal emptiness means that both targets or neither were given; exactly one is needed.
  if (r.exe.empty() == r.blob.empty()) {
    r.problem = "give a launcher executable or --blob FILE";
  } else if (r.read && (r.exe.empty() || r.options.size() > 1)) {
    r.problem = "--read takes only the launcher";
  } else if (!r.blob.empty() && hasVersionOption(r.options)) {
    r.problem = "the version options change a launcher, not a blob";
  }
  return r;
}

// The settings stored in the launcher, if any. Damaged ones throw, unless the options rewrite
// every field (then the fields start empty).
SettingsFields storedSettings(const Request& r) {
  SettingsFields fields;
  // A blob request has no launcher to read from, so it starts with empty fields.
  if (r.exe.empty()) return fields;
  std::string stored, error;
  // A false result has two meanings, told apart by error: with a text the read failed, without one
  // the launcher simply holds no settings yet. Only --read treats the second as a failure; when
  // setting values, the fields then start empty.
  if (readRcData(r.exe, ResourceName(settingsResourceId), stored, error)) {
    if (!parseSettingsBlob(stored, fields)) {
      if (r.read) throw Exception("The settings of " + r.exe + " are damaged");
      const std::vector<std::string> missing = missingSettingsOptions(r.options);
      if (!missing.empty()) throw Exception(damagedUnlessComplete(r.exe, missing));
      // Drops anything the failed parse may have left behind, so that only values from the options
      // are written.
      fields = SettingsFields();  // rewritten whole from the options
    }
  } else if (!error.empty()) {
    throw Exception(error);
  } else if (r.read) {
    throw Exception(r.exe + " has no settings");
  }
  return fields;
}

// Windows looks for a program's version resource under the id 1 (VS_VERSION_INFO).
const ResourceName kVersionResource{uint16_t{1}};

// The launcher's version resource; an empty one when it has none (an older build).
VersionInfo storedVersion(const std::string& exe) {
  VersionInfo info;
  std::string bytes, error;
  if (readResource(exe, kRtVersion, kVersionResource, bytes, error)) {
    // Stopping here keeps a resource that cannot be decoded from being replaced by one built on an
    // empty VersionInfo, which would lose its other fields.
    if (!decodeVersionInfo(bytes, info))
      throw Exception("The version resource of " + exe + " cannot be read");
  } else if (!error.empty()) {
    throw Exception(error);
  }
  return info;
}

// The version fields as the system itself reads them from the file, one "name=value" line each.
std::string systemVersionLines(const std::string& exe) {
  const std::wstring path = win32::wide(exe);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<char> data(size);
  // A file without version information gives an empty text, not an error, so --read still prints
  // the settings.
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
  std::string lines;
  void* value = nullptr;
  UINT length = 0;
  // The query "\" asks for the fixed block with the binary numbers. The pointer it returns lies
  // inside data, so nothing is freed here and data must outlive its use.
  if (VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    auto parts = [](DWORD high, DWORD low) {
      return versionText({HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low)});
    };
    lines += "fileVersionNumber=" + parts(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + "\n";
    lines += "productVersionNumber=" + parts(fixed->dwProductVersionMS, fixed->dwProductVersionLS) +
             "\n";
  }
  for (const char* key : {"CompanyName", "ProductName", "ProductVersion", "FileVersion"}) {
    // 040904B0 names the string table for US English (0409) in Unicode (04B0). Strings kept only
    // under another language are not found and their lines are left out.
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + win32::wide(key);
    if (VerQueryValueW(data.data(), query.c_str(), &value, &length) && length > 0)
      lines += std::string(key) + "=" + win32::narrow(static_cast<const wchar_t*>(value)) + "\n";
  }
  return lines;
}

// The fields to the blob file or into the launcher (with the version resource when changed).
void storeSettings(const Request& r, const SettingsFields& fields,
                   const std::optional<VersionInfo>& version) {
  const std::string stored = composeSettingsBlob(fields);
  if (!r.blob.empty()) {
    if (!fsx::writeWholeFile(r.blob, stored)) throw Exception("Cannot write " + r.blob);
    return;
  }
  std::string error;
  // Has to be asked before the update, since changing the resources breaks a signature and the
  // warning is due only if there was one.
  const bool wasSigned = isSignedExecutable(r.exe);
  std::vector<RcItem> items{{ResourceName(settingsResourceId), stored}};
  // The version resource joins the settings in the same update call, and is left alone when no
  // version option was given.
  if (version) items.push_back({kVersionResource, encodeVersionInfo(*version), kRtVersion});
  if (!updateRcData(r.exe, items, error)) {
    throw Exception(error);
  }
  if (wasSigned) std::cerr << "Quillory: " << signatureLostWarning(r.exe) << "\n";
}

// Nothing is written until every option has been read and the resulting fields have passed
// settingsFieldsProblem. Returns 0 when done, 1 when the fields do not fit and 2 for a wrong
// command line; failures to read or write leave as exceptions.
int run(const std::vector<std::string>& args) {
  const Request r = parseRequest(args);
  if (r.help) {
    std::cout << kUsage << kSettingsOptionsHelp << kVersionOptionsHelp;
    return 0;
  }
  if (!r.problem.empty()) return usage(r.problem);
  SettingsFields fields = storedSettings(r);
  if (r.read) {
    std::cout << describeSettings(fields) << systemVersionLines(r.exe);
    return 0;
  }
  std::optional<VersionInfo> version;
  // Read only on demand: an empty version tells storeSettings to keep the launcher's own. Starting
  // from the stored one keeps the fields that no option names, the file version among them.
  if (hasVersionOption(r.options)) version = storedVersion(r.exe);
  for (size_t i = 1; i < r.options.size();) {
    // Each reader moves i past what it took, so the loop has no step of its own. An argument that
    // both refuse is unknown.
    if (version && applyVersionOption(r.options, i, *version)) continue;
    if (!applySettingsOption(r.options, i, fields)) return usage("unknown option " + r.options[i]);
  }
  if (const std::string problem = settingsFieldsProblem(fields); !problem.empty()) {
    std::cerr << "Quillory: " << problem << "\n";
    return 1;
  }
  storeSettings(r, fields, version);
  std::cout << describeSettings(fields);
  // Read again from the file after the update, so this shows what the system now finds there and
  // not what was asked for.
  if (version) std::cout << systemVersionLines(r.exe);
  if (const std::string warning = settingsWarning(fields); !warning.empty())
    std::cerr << "Quillory: " << warning << "\n";
  return 0;
}
}  // namespace

int main(int argc, char** argv) { return runTool("Quillory", argc, argv, run); }
