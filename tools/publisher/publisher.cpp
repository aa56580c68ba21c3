// The publisher (see publisher.h): the command line, the rules, and a run as its phases in order
// (scan.h, compress.h, list.h, sign.h, place.h).
#include "tools/publisher/publisher.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <thread>

#include "listformat/ListFormat.h"
#include "tools/common/ToolArgs.h"
#include "tools/publisher/compress.h"
#include "tools/publisher/list.h"
#include "tools/publisher/place.h"
#include "tools/publisher/scan.h"
#include "tools/publisher/sign.h"

namespace publisher {
namespace {

// The launcher converts each line of the list through a 4,096-byte buffer.
constexpr size_t kMaxLine = 4000;

int fail(std::ostream& err, const std::string& message) {
  err << "orv-publish: " << message << "\n";
  return 1;
}

// Files this run wrote beside their places: removed unless the publication went through.
class Scratch {
 public:
  ~Scratch() {
    for (const fs::path& p : files_) removeQuietly(p);
  }
  void add(const fs::path& p) { files_.push_back(p); }
  void keep() { files_.clear(); }

 private:
  std::vector<fs::path> files_;
};

// One publication, phase by phase. Each step returns false once it has reported why the run
// stops; whatever the run wrote is gone again by then or when the publication is destroyed.
class Publication {
 public:
  Publication(const Options& o, std::ostream& out, std::ostream& err)
      : o_(o),
        out_(out),
        err_(err),
        progress_(out, o.terminal),
        gameDir_(u8path(o.gameDir)),
        outDir_(u8path(o.outDir)),
        files_(outDir_),
        work_(o.gameExe.empty() ? listformat::WorkNames() : listformat::WorkNames(o.gameExe)) {}

  bool readInputs();
  bool scan();
  bool readEarlierList();
  bool compress();
  bool writeList();
  bool moveIntoPlace();
  void finish();

 private:
  bool fail(const std::string& message) {
    publisher::fail(err_, message);
    return false;
  }
  bool readRules();
  void warnOfPossibleStamps();

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  Progress progress_;
  const fs::path gameDir_, outDir_;
  const ListFiles files_;
  const listformat::WorkNames work_;
  std::vector<Rule> rules_;
  KeyHolder key_{nullptr, EVP_PKEY_free};
  std::vector<Item> items_;
  OldList old_;
  Scratch scratch_;
};

// The folders, the rules and the signing key, before anything is written.
bool Publication::readInputs() {
  std::error_code ec;
  if (!fs::is_directory(gameDir_, ec))
    return fail("the game folder " + o_.gameDir + " does not exist");
  if (sameFolder(gameDir_, outDir_))
    return fail("the output folder must differ from the game folder");
  if (!readRules()) return false;
  if (!o_.signKeyFile.empty()) {
    std::string error;
    if (!loadKey(o_.signKeyFile, key_, error)) return fail(error);
  }
  fs::create_directories(outDir_, ec);
  if (!fs::is_directory(outDir_, ec)) return fail("cannot create the output folder " + o_.outDir);
  return true;
}

bool Publication::readRules() {
  if (o_.rulesFile.empty()) return true;
  std::string text, error;
  if (!readAll(u8path(o_.rulesFile), text))
    return fail("cannot read the rules file " + o_.rulesFile);
  if (!parseRules(text, rules_, error)) return fail(o_.rulesFile + ": " + error);
  return true;
}

bool Publication::scan() {
  std::vector<std::string> problems;
  if (!scanGameFolder(gameDir_, outDir_, work_, items_, problems)) {
    for (const auto& p : problems) err_ << "orv-publish: " << p << "\n";
    return fail("nothing was published: the list cannot carry the paths above");
  }
  if (!assignRoles(items_, o_.selfName, rules_))
    return fail("the launcher " + o_.selfName + " is not in the game folder");
  warnOfPossibleStamps();
  return true;
}

// Without the game executable a "data.dat" is published; the operator hears that launchers refuse
// the list if it lies where they keep their stamp.
void Publication::warnOfPossibleStamps() {
  for (const Item& i : items_)
    if (work_.mayBeTheStamp(i.path))
      err_ << "orv-publish: warning: " << i.path
           << ": launchers keep their stamp under this name beside the game executable and refuse "
              "a list that names that place (--game-exe checks it)\n";
}

bool Publication::readEarlierList() {
  std::string error;
  return readOldList(files_.list, old_, error) || fail(error);
}

// Hash and compress on every processor.
bool Publication::compress() {
  const unsigned workers =
      std::max(1u, o_.threads ? o_.threads : std::thread::hardware_concurrency());
  compressAll(items_, outDir_, old_, workers, progress_);
  for (const Item& i : items_) scratch_.add(i.pending);
  for (const Item& i : items_)
    if (!i.error.empty()) return fail(i.error + "; nothing was published");
  stampChangedFiles(items_, old_);
  return true;
}

// The list and its signature, each beside its place.
bool Publication::writeList() {
  const std::string list = listText(items_);
  scratch_.add(files_.listTmp);
  if (!writeAll(files_.listTmp, list)) return fail("cannot write " + display(files_.listTmp));
  scratch_.add(files_.sigTmp);  // with no key, one left from an earlier run
  if (!key_) return true;
  std::string signature;
  if (!sign(key_.get(), list, signature) || !writeAll(files_.sigTmp, signature))
    return fail("cannot sign the list");
  return true;
}

bool Publication::moveIntoPlace() {
  fs::path failed;
  std::error_code ec;
  if (!publisher::moveIntoPlace(items_, files_, key_ != nullptr, failed, ec))
    return fail("cannot move " + display(failed) + " into place: " + ec.message() +
                "; the earlier publication is unchanged");
  scratch_.keep();
  return true;
}

// Copies of files no longer listed go; the summary.
void Publication::finish() {
  PublishTally tally;
  tally.removed = dropStaleCopies(items_, old_, outDir_);
  for (const Item& i : items_) {
    tally.count(i.outcome);
    tally.bytesBefore += i.sourceBytes;
    tally.bytesAfter += i.size;
  }
  out_ << summaryText(tally, progress_.elapsed()) << (key_ ? "; signed" : "") << ": "
       << display(files_.list) << "\n";
}

}  // namespace

std::string usage() {
  return "usage: orv-publish <game folder> <output folder> [--rules FILE] [--self NAME]\n"
         "                   [--game-exe PATH] [--sign-key FILE] [--make-key FILE]\n"
         "       orv-publish --make-key FILE\n";
}

bool parseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) { return optionValue(args, i, into, error); };
    if (a == "--rules") {
      if (!value(o.rulesFile)) return false;
    } else if (a == "--self") {
      if (!value(o.selfName)) return false;
    } else if (a == "--game-exe") {
      if (!value(o.gameExe)) return false;
    } else if (a == "--sign-key") {
      if (!value(o.signKeyFile)) return false;
    } else if (a == "--make-key") {
      if (!value(o.makeKeyFile)) return false;
    } else if (a == "--threads") {
      std::string n;
      if (!value(n)) return false;
      o.threads = static_cast<unsigned>(std::strtoul(n.c_str(), nullptr, 10));
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() == 2) {
    o.gameDir = positional[0];
    o.outDir = positional[1];
    return true;
  }
  if (positional.empty() && !o.makeKeyFile.empty() && o.rulesFile.empty() && o.selfName.empty() &&
      o.gameExe.empty() && o.signKeyFile.empty())
    return true;
  error = "expected a game folder and an output folder";
  return false;
}

bool parseRules(const std::string& text, std::vector<Rule>& rules, std::string& error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line[a] == '#') continue;
    size_t b = line.find_first_of(" \t", a);
    const std::string word = line.substr(a, b == std::string::npos ? b : b - a);
    size_t g = b == std::string::npos ? b : line.find_first_not_of(" \t", b);
    std::string glob = g == std::string::npos ? "" : line.substr(g);
    while (!glob.empty() && (glob.back() == ' ' || glob.back() == '\t')) glob.pop_back();
    if ((word != "critical" && word != "once") || glob.empty()) {
      error = "rules line " + std::to_string(number) +
              ": expected \"critical <pattern>\" or \"once <pattern>\"";
      return false;
    }
    std::replace(glob.begin(), glob.end(), '/', '\\');
    rules.push_back({word == "critical", glob});
  }
  return true;
}

bool globMatch(const std::string& glob, const std::string& path) {
  const std::string g = lowerAscii(glob), p = lowerAscii(path);
  size_t gi = 0, pi = 0, star = std::string::npos, mark = 0;
  while (pi < p.size()) {
    if (gi < g.size() && (g[gi] == '?' || g[gi] == p[pi])) {
      ++gi;
      ++pi;
    } else if (gi < g.size() && g[gi] == '*') {
      star = gi++;
      mark = pi;
    } else if (star != std::string::npos) {
      gi = star + 1;
      pi = ++mark;
    } else {
      return false;
    }
  }
  while (gi < g.size() && g[gi] == '*') ++gi;
  return gi == g.size();
}

std::string pathProblem(const std::string& path, const listformat::WorkNames& work) {
  if (std::string problem = listformat::pathProblem(path, work); !problem.empty()) return problem;
  // The list's writer keeps each entry on one line of bounded length.
  if (listformat::xmlEscape(path).size() + 128 > kMaxLine)
    return "the path is too long for the list";
  return {};
}

int run(const Options& o, std::ostream& out, std::ostream& err) {
  if (!o.makeKeyFile.empty()) {
    std::string publicHex, error;
    if (!makeKey(o.makeKeyFile, publicHex, error)) return fail(err, error);
    out << publicHex << "\n";
    if (o.gameDir.empty()) return 0;
  }
  Publication publication(o, out, err);
  if (!publication.readInputs() || !publication.scan() || !publication.readEarlierList() ||
      !publication.compress() || !publication.writeList() || !publication.moveIntoPlace())
    return 1;
  publication.finish();
  return 0;
}

}  // namespace publisher
