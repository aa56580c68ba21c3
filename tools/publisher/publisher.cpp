// The publisher (see publisher.h): the command line, the rules, and a run as its phases in order
// (scan.h, compress.h, chunks.h, list.h, sign.h, place.h, prune.h).
#include "tools/publisher/publisher.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <sstream>
#include <thread>

#include "framework/clock.h"
#include "listformat/ChunkIndex.h"
#include "listformat/ListFormat.h"
#include "tools/common/Amounts.h"
#include "tools/common/ToolArgs.h"
#include "tools/publisher/chunks.h"
#include "tools/publisher/compress.h"
#include "tools/publisher/edition.h"
#include "tools/publisher/list.h"
#include "tools/publisher/place.h"
#include "tools/publisher/prune.h"
#include "tools/publisher/record.h"
#include "tools/publisher/scan.h"
#include "tools/publisher/sign.h"

namespace publisher {
namespace {

// The launcher converts each line of the list through a 4,096-byte buffer.
constexpr size_t kMaxLine = 4000;

// Returns the exit code 1, so that run can write "return fail(...)". The steps of a Publication go
// through their own fail, which reports here and returns false instead.
int fail(std::ostream& err, const std::string& message) {
  err << "orv-publish: " << message << "\n";
  return 1;
}

// Files this run wrote beside their places: removed unless the publication went through.
class Scratch {
 public:
  // Runs however run is left, because the Publication that owns this lives on run's stack. A path
  // may be listed without its file having been written, such as the signature's place in a run
  // without keys.
  ~Scratch() {
    for (const fs::path& p : files_) removeQuietly(p);
  }
  void add(const fs::path& p) { files_.push_back(p); }
  // Forgets the paths without touching the files. The publication's record is written straight to
  // its final place, so this call is also what lets the record stay.
  void keep() { files_.clear(); }

 private:
  std::vector<fs::path> files_;
};

// The launcher's own names: its records where the game executable is known, and the log and
// crash reports of the listed launcher.
listformat::WorkNames workNamesOf(const Options& o) {
  // Without the game executable the folder of the launcher's records is unknown. Names that may be
  // a record then pass the scan and are caught only by warnOfPossibleStamps.
  listformat::WorkNames work =
      o.gameExe.empty() ? listformat::WorkNames() : listformat::WorkNames(o.gameExe);
  if (!o.selfName.empty()) work.addLauncher(o.selfName);
  return work;
}

// One publication, phase by phase. Each step returns false once it has reported why the run
// stops; whatever the run wrote is gone again by then or when the publication is destroyed.
class Publication {
 public:
  // Members are initialised in the order of their declaration, not of this list: files_ is built
  // from outDir_ and must stay declared after it. The options and both streams are held by
  // reference and must outlive the publication.
  Publication(const Options& o, std::ostream& out, std::ostream& err)
      : o_(o),
        out_(out),
        err_(err),
        progress_(out, o.terminal),
        gameDir_(u8path(o.gameDir)),
        outDir_(u8path(o.outDir)),
        files_(outDir_),
        work_(workNamesOf(o)) {}

  // The steps of a full publication, declared in the order run calls them. Each one works on what
  // the earlier ones left in the members: scan needs rules_, decideEdition needs old_, and
  // writeList needs items_ and edition_.
  bool readInputs();
  bool scan();
  bool readEarlierList();
  bool decideEdition();
  bool compress();
  bool storeChunks();
  bool writeList();
  bool placeRecord();
  bool moveIntoPlace();
  void finish();
  bool pruneStore();
  // Signing the published list again: its keys and the earlier list, then decideEdition,
  // resignList, moveIntoPlace and finishResign.
  bool readResignInputs();
  bool resignList();
  void finishResign();

 private:
  // Hides the function of the same name outside the class, hence the publisher:: inside. The false
  // it returns lets a step report and stop in one statement.
  bool fail(const std::string& message) {
    publisher::fail(err_, message);
    return false;
  }
  bool readRules();
  bool readKeys();
  unsigned workers() const;
  bool writeSignedList(const std::string& list);
  void warnOfPossibleStamps();

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  Progress progress_;
  const fs::path gameDir_, outDir_;
  const ListFiles files_;
  const listformat::WorkNames work_;
  std::vector<Rule> rules_;
  std::vector<KeyHolder> keys_;
  // One entry for each file to publish, filled by scan and passed through the later phases, which
  // leave their results in it: the pending copy, the sizes, the outcome and an error text that is
  // empty on success. It stays empty when a list is signed again.
  std::vector<Item> items_;
  OldList old_;
  listformat::ListEdition edition_;
  Scratch scratch_;
};

// The folders, the rules and the signing key, before anything is written.
bool Publication::readInputs() {
  // The overloads that take an error code do not throw, and the code itself is not looked at: a
  // folder that cannot be examined counts as one that does not exist.
  std::error_code ec;
  if (!fs::is_directory(gameDir_, ec))
    return fail("the game folder " + o_.gameDir + " does not exist");
  if (sameFolder(gameDir_, outDir_))
    return fail("the output folder must differ from the game folder");
  // Read before the output folder is created, so that a bad rules file or key leaves no new folder
  // behind.
  if (!readRules() || !readKeys()) return false;
  // The result is judged by the check that follows, not by ec. A folder that was already there
  // passes, and a plain file lying at that path is refused.
  fs::create_directories(outDir_, ec);
  if (!fs::is_directory(outDir_, ec)) return fail("cannot create the output folder " + o_.outDir);
  return true;
}

bool Publication::readKeys() {
  for (const std::string& file : o_.signKeyFiles) {
    std::string error;
    // The holder frees the key with EVP_PKEY_free, also when loading fails halfway through the
    // list of files. A good key moves into keys_ in command-line order; with no --sign-key the
    // loop does nothing and the list stays unsigned.
    KeyHolder key(nullptr, EVP_PKEY_free);
    if (!loadKey(file, key, error)) return fail(error);
    keys_.push_back(std::move(key));
  }
  return true;
}

bool Publication::readRules() {
  // No rules file is not an error: rules_ stays empty.
  if (o_.rulesFile.empty()) return true;
  std::string text, error;
  if (!readAll(u8path(o_.rulesFile), text))
    return fail("cannot read the rules file " + o_.rulesFile);
  if (!parseRules(text, rules_, error)) return fail(o_.rulesFile + ": " + error);
  return true;
}

bool Publication::scan() {
  std::vector<std::string> problems;
  // The scan collects its complaints instead of stopping at the first, so the operator sees every
  // one it found in a single run, followed by the closing message.
  if (!scanGameFolder(gameDir_, outDir_, work_, items_, problems)) {
    for (const auto& p : problems) err_ << "orv-publish: " << p << "\n";
    return fail("nothing was published: the list cannot carry the paths above");
  }
  // Roles are given after the scan because they are matched against the items found. The call
  // fails when the name given with --self is not among them.
  if (!assignRoles(items_, o_.selfName, rules_))
    return fail("the launcher " + o_.selfName + " is not in the game folder");
  warnOfPossibleStamps();
  return true;
}

// Without the game executable a "data.dat" is published; the operator hears that launchers refuse
// the list if it lies where they keep their stamp.
void Publication::warnOfPossibleStamps() {
  // Only warns and lets the run go on. With no --game-exe, for example, a bin\data.dat is
  // published, since nobody can tell here whether the game starts from bin.
  for (const Item& i : items_)
    if (work_.mayBeARecord(i.path))
      err_ << "orv-publish: warning: " << i.path
           << ": launchers keep a record of their own under this name beside the game executable "
              "and refuse a list that names that place (--game-exe checks it)\n";
}

bool Publication::readEarlierList() {
  std::string error;
  // On success the right side is not evaluated. On failure fail reports the message and returns
  // false, which becomes the result of the whole expression.
  return readOldList(files_.list, old_, error) || fail(error);
}

// Must follow readEarlierList, because the new sequence is measured against old_.edition.
// Publishing and signing again share this step.
bool Publication::decideEdition() {
  std::string error;
  const EditionAsked asked{o_.sequence, o_.lifetime};
  return nextEdition(asked, old_.edition, millisecondsSince1970(), edition_, error) || fail(error);
}

unsigned Publication::workers() const {
  // hardware_concurrency may return 0 when the number is unknown, and the lower bound of 1 then
  // still gives one worker. A --threads value other than 0 wins over the processor count.
  return std::max(1u, o_.threads ? o_.threads : std::thread::hardware_concurrency());
}

// Hash and compress on every processor.
bool Publication::compress() {
  compressAll(items_, outDir_, old_, workers(), progress_);
  // Every pending copy is registered before the errors are looked at. When one file fails, the
  // copies already made for the others are removed too.
  for (const Item& i : items_) scratch_.add(i.pending);
  for (const Item& i : items_)
    if (!i.error.empty()) return fail(i.error + "; nothing was published");
  // Reached only when every file succeeded. It compares with the earlier list and so needs old_ to
  // be read by now.
  stampChangedFiles(items_, old_);
  return true;
}

bool Publication::storeChunks() {
  if (!o_.chunks) return true;
  // The chunks written here are not handed to scratch_, so they stay in the store when a later
  // step fails. They are named by their content, and no list refers to them yet.
  storeChunksAll(items_, outDir_, old_, workers(), o_.chunkLevel, progress_);
  for (const Item& i : items_)
    if (!i.error.empty()) return fail(i.error + "; nothing was published");
  // Inside this step because the hints serve launchers that rebuild files from chunks. With
  // --no-chunks the function has returned above and the list names no earlier path.
  hintMovedFiles(items_, old_);
  return true;
}

// Comes after compress and storeChunks because the text is made from the items as those steps left
// them, and after decideEdition because the root carries the edition.
bool Publication::writeList() { return writeSignedList(listText(items_, edition_)); }

// The store's record of this publication, in place before the list: whenever a list is live, a
// prune knows what it needs. Taken back with everything else if the list does not follow.
bool Publication::placeRecord() {
  if (!o_.chunks) return true;
  const fs::path place =
      outDir_ / u8path(listformat::publicationRecordPath(edition_.sequenceOrZero()));
  // Registered before it is written, so that a record cut short by a failed write goes away as
  // well.
  scratch_.add(place);
  std::string error;
  return publisher::placeRecord(items_, place, error) || fail(error + "; nothing was published");
}

// The list and its signatures, each beside its place.
bool Publication::writeSignedList(const std::string& list) {
  // Registered before the write, so that a partly written list is removed as well.
  scratch_.add(files_.listTmp);
  if (!writeAll(files_.listTmp, list)) return fail("cannot write " + display(files_.listTmp));
  scratch_.add(files_.sigTmp);  // with no key, one left from an earlier run
  if (keys_.empty()) return true;
  std::string signatures;
  // The signatures cover exactly the bytes in list, the same string that was written above.
  // Changing the text between the two writes would make every signature fail.
  if (!signWithEach(keys_, list, signatures) || !writeAll(files_.sigTmp, signatures))
    return fail("cannot sign the list");
  return true;
}

bool Publication::moveIntoPlace() {
  fs::path failed;
  std::error_code ec;
  // The third argument says whether a signature belongs to the list; without one, a signature from
  // an earlier publication must not stay beside the new list. When signing again items_ is empty,
  // so only the list and its signatures move.
  if (!publisher::moveIntoPlace(items_, files_, !keys_.empty(), failed, ec))
    return fail("cannot move " + display(failed) + " into place: " + ec.message() +
                "; the earlier publication is unchanged");
  // Only now do the files belong to the publication. Without this call the destructor would delete
  // the record that placeRecord has just put in its place.
  scratch_.keep();
  return true;
}

// Copies of files no longer listed go; the summary.
void Publication::finish() {
  PublishTally tally;
  // Done after the new list is in place: until then the earlier list is the live one and still
  // names these copies.
  tally.removed = dropStaleCopies(items_, old_, outDir_);
  for (const Item& i : items_) {
    tally.count(i.outcome);
    // The bytes before compression are the game files' own, and those after it are the sizes of
    // their bzip2 copies. Unchanged files count in both sums.
    tally.bytesBefore += i.sourceBytes;
    tally.bytesAfter += i.size;
  }
  out_ << summaryText(tally, progress_.elapsed()) << "; " << editionText(edition_)
       << (keys_.empty() ? "" : "; signed") << ": " << display(files_.list) << "\n";
}

// After the publication, when asked: the store keeps what the newest publications need.
bool Publication::pruneStore() {
  if (!o_.prune) return true;
  PruneTally tally;
  std::string error;
  const bool pruned = publisher::pruneStore(outDir_, edition_.sequenceOrZero(),
                                            o_.keep.value_or(kDefaultKeep), tally, error);
  // A prune that stops partway still reports what it had removed before the error text follows.
  // One that removed nothing prints only the error.
  if (pruned || tally.removedAny()) out_ << pruneText(tally) << "\n";
  // A false from here makes the exit code 1 although the new list is live, which is why the
  // message below says so.
  if (pruned) return true;
  return fail("the chunk store was not pruned" +
              std::string(tally.removedAny() ? " fully" : ", nothing was removed") + ": " + error +
              "; the publication itself is in place");
}

bool Publication::readResignInputs() {
  // Neither the game folder nor the rules are needed here, and the output folder is not created
  // when it is missing. The keys are checked first, before the list is read.
  if (!readKeys()) return false;
  if (keys_.empty())
    return fail("--resign needs --sign-key: an unsigned list has nothing to renew");
  if (!readEarlierList()) return false;
  if (!old_.present) return fail("there is no " + display(files_.list) + " to sign again");
  return true;
}

// The earlier list's bytes with the new edition on its root: its entries, and so its files, stay
// exactly as they were.
bool Publication::resignList() {
  // Works on the text as it was read and does not build the list anew from items, of which there
  // are none in this mode.
  const std::optional<std::string> list = listformat::withEdition(old_.text, edition_);
  if (!list) return fail(display(files_.list) + " has no <files> root to sign again");
  return writeSignedList(*list);
}

void Publication::finishResign() {
  out_ << "signed again with " << countText(keys_.size(), "key") << "; " << editionText(edition_)
       << ": " << display(files_.list) << "\n";
}

}  // namespace

std::string usage() {
  return "usage: orv-publish <game folder> <output folder> [--rules FILE] [--self NAME]\n"
         "                   [--game-exe PATH] [--sign-key FILE]... [--make-key FILE]\n"
         "                   [--sequence N] [--expires 30d|12h|4w]\n"
         "                   [--no-chunks] [--chunk-level 1-19] [--prune [--keep N]]\n"
         "       orv-publish --resign <output folder> --sign-key FILE... [--sequence N]\n"
         "                   [--expires 30d|12h|4w]\n"
         "       orv-publish --make-key FILE\n"
         "--prune removes from the chunk store what none of the newest N publications needs\n"
         "(--keep, default " +
         std::to_string(kDefaultKeep) + ").\n";
}

namespace {

// The edition's options: --sequence and --expires.
bool takeEditionOption(const std::string& a, const std::string& value, Options& o,
                       std::string& error) {
  if (a == "--sequence") {
    // Zero reads as a number but is refused by the second test. A number of 19 digits, such as
    // 1000000000000000000, does not read at all.
    o.sequence = listformat::sequenceFromText(value);
    if (o.sequence && *o.sequence > 0) return true;
    error = "--sequence takes a whole number from 1 to 18 digits: \"" + value + "\"";
    return false;
  }
  // The only other option that reaches this function is --expires. For example, 4w becomes 28
  // days, which is 2419200 seconds.
  int64_t seconds = 0;
  if (!parseLifetime(value, seconds, error)) return false;
  o.lifetime = seconds;
  return true;
}

// Must name the same options as takeStoreOption handles, because that function treats whatever is
// not one of its other three as --keep.
bool isStoreOption(const std::string& a) {
  return a == "--no-chunks" || a == "--chunk-level" || a == "--prune" || a == "--keep";
}

// A whole number from `least` to `most`, as written; nothing otherwise.
std::optional<uint64_t> numberIn(const std::string& text, uint64_t least, uint64_t most) {
  // The reader for sequences serves as a strict number reader: text such as 9x or -1 gives
  // nothing, instead of the digits it begins with.
  const std::optional<uint64_t> n = listformat::sequenceFromText(text);
  if (!n || *n < least || *n > most) return std::nullopt;
  return n;
}

// The chunk store's options: --no-chunks, --chunk-level, --prune and --keep.
bool takeStoreOption(const std::vector<std::string>& args, size_t& i, Options& o,
                     std::string& error) {
  // Bound before optionValue moves i on to the value, so it goes on naming the option. The index
  // is shared with the loop in parseArguments, which would otherwise take the value for a folder.
  const std::string& a = args[i];
  if (a == "--no-chunks") {
    o.chunks = false;
    return true;
  }
  if (a == "--prune") {
    o.prune = true;
    return true;
  }
  std::string text;
  if (!optionValue(args, i, text, error)) return false;
  if (a == "--chunk-level") {
    const auto level = numberIn(text, 1, 19);
    if (!level) {
      error = "--chunk-level takes a level from 1 to 19: \"" + text + "\"";
      return false;
    }
    o.chunkLevel = static_cast<int>(*level);
    return true;
  }
  // --keep
  const auto keep = numberIn(text, 1, std::numeric_limits<unsigned>::max());
  // The upper limit is the largest unsigned, so the cast below loses nothing: 4294967295 is
  // accepted and 4294967296 is refused.
  if (!keep) {
    error = "--keep takes a number of publications, 1 or more: \"" + text + "\"";
    return false;
  }
  o.keep = static_cast<unsigned>(*keep);
  return true;
}

// Pruning goes with a publication that writes the store.
bool checkPruneOptions(const Options& o, std::string& error) {
  // Checked once the whole command line is read, so the order of the options does not matter:
  // --keep 1 --prune is as good as --prune --keep 1.
  if (o.keep && !o.prune)
    error = "--keep goes with --prune";
  else if (o.prune && o.resign)
    error = "--prune goes with a publication, not with --resign";
  else if (o.prune && !o.chunks)
    error = "--prune prunes the chunk store, which --no-chunks does not write";
  else
    return true;
  return false;
}

// The folders named on the command line, as the mode asks for them.
bool takeFolders(const std::vector<std::string>& positional, Options& o, std::string& error) {
  if (o.resign) {
    // Options that only make sense with a game folder are refused instead of being ignored without
    // a word.
    if (positional.size() == 1 && o.makeKeyFile.empty() && o.rulesFile.empty() &&
        o.selfName.empty() && o.gameExe.empty()) {
      o.outDir = positional[0];
      return true;
    }
    error = "--resign takes the output folder alone, with --sign-key, --sequence and --expires";
    return false;
  }
  // A --make-key may stand beside the two folders: run then writes the key first and goes on to
  // publish.
  if (positional.size() == 2) {
    o.gameDir = positional[0];
    o.outDir = positional[1];
    return true;
  }
  // The one form without folders makes a key and nothing else. gameDir stays empty, and run takes
  // that as the sign to stop after the key.
  if (positional.empty() && !o.makeKeyFile.empty() && o.rulesFile.empty() && o.selfName.empty() &&
      o.gameExe.empty() && o.signKeyFiles.empty() && !o.sequence && !o.lifetime && !o.prune)
    return true;
  error = "expected a game folder and an output folder";
  return false;
}

}  // namespace

bool parseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Captures i by reference, so that reading a value also moves the loop past it.
    auto value = [&](std::string& into) { return optionValue(args, i, into, error); };
    std::string text;
    if (a == "--rules") {
      if (!value(o.rulesFile)) return false;
    } else if (a == "--self") {
      if (!value(o.selfName)) return false;
    } else if (a == "--game-exe") {
      if (!value(o.gameExe)) return false;
    } else if (a == "--sign-key") {
      if (!value(text)) return false;
      o.signKeyFiles.push_back(text);
    } else if (a == "--sequence" || a == "--expires") {
      if (!value(text) || !takeEditionOption(a, text, o, error)) return false;
    } else if (a == "--resign") {
      o.resign = true;
    } else if (a == "--make-key") {
      if (!value(o.makeKeyFile)) return false;
    } else if (isStoreOption(a)) {
      if (!takeStoreOption(args, i, o, error)) return false;
    } else if (a == "--threads") {
      if (!value(text)) return false;
      o.threads = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here: it is too short to be an option and counts as a folder
      // name.
      error = "unknown option " + a;
      return false;
    } else {
      positional.push_back(a);
    }
  }
  // The folders are checked first, so --make-key k.pem --prune is answered with the message about
  // the missing folders and not with one about pruning.
  return takeFolders(positional, o, error) && checkPruneOptions(o, error);
}

// Rules are appended in file order. On a bad line the ones before it stay in the vector, so a
// caller must not use the rules after a false.
bool parseRules(const std::string& text, std::vector<Rule>& rules, std::string& error) {
  std::istringstream in(text);
  std::string line;
  // Comments and blank lines count too, so the number in a message is the one an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Three positions cut the line: a is the start of the word, b the blank after it and g the
    // start of the pattern. For "once  *.cfg  " they are 0, 4 and 6, and the trailing blanks are
    // trimmed below. Blanks inside a pattern stay, since file names may contain them.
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
    // List paths have backslashes between folders, so a pattern written with "/" is turned to
    // match them.
    std::replace(glob.begin(), glob.end(), '/', '\\');
    rules.push_back({word == "critical", glob});
  }
  return true;
}

// Walks both strings once and goes back only to the latest "*", which is enough: an earlier star
// that took as little as possible leaves the most text for the rest. The worst case is the product
// of the two lengths, with no recursion.
bool globMatch(const std::string& glob, const std::string& path) {
  const std::string g = lowerAscii(glob), p = lowerAscii(path);
  size_t gi = 0, pi = 0, star = std::string::npos, mark = 0;
  while (pi < p.size()) {
    if (gi < g.size() && (g[gi] == '?' || g[gi] == p[pi])) {
      ++gi;
      ++pi;
    } else if (gi < g.size() && g[gi] == '*') {
      // star remembers where the "*" stands and mark where its run in the path begins. The run
      // starts empty, so "*" also matches nothing.
      star = gi++;
      mark = pi;
    } else if (star != std::string::npos) {
      // A mismatch after a star lets it take one more character and tries the rest of the pattern
      // again. For *.cfg against a.cfg.bak, the first try matches up to .cfg, but path is left
      // over; the star then grows to the end of the path with .cfg still unmatched, so the answer
      // is no.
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
  // The shared rules of the list come first, so that the message is the one the launcher's side
  // would give. The limit after them counts the escaped path, where "&" takes five bytes: with 128
  // bytes set aside for the rest of the line, 3872 are left for it.
  if (std::string problem = listformat::pathProblem(path, work); !problem.empty()) return problem;
  // The list's writer keeps each entry on one line of bounded length.
  if (listformat::xmlEscape(path).size() + 128 > kMaxLine)
    return "the path is too long for the list";
  return {};
}

int run(const Options& o, std::ostream& out, std::ostream& err) {
  // The key is made before anything is published, and only the public half is printed. If it
  // cannot be made, nothing else is tried.
  if (!o.makeKeyFile.empty()) {
    std::string publicHex, error;
    if (!makeKey(o.makeKeyFile, publicHex, error)) return fail(err, error);
    out << publicHex << "\n";
    if (o.gameDir.empty()) return 0;
  }
  Publication publication(o, out, err);
  if (o.resign) {
    // The chain stops at the first step that returns false. That step has already reported, so
    // only the exit code is left to give.
    if (!publication.readResignInputs() || !publication.decideEdition() ||
        !publication.resignList() || !publication.moveIntoPlace())
      return 1;
    publication.finishResign();
    return 0;
  }
  if (!publication.readInputs() || !publication.scan() || !publication.readEarlierList() ||
      !publication.decideEdition() || !publication.compress() || !publication.storeChunks() ||
      !publication.writeList() || !publication.placeRecord() || !publication.moveIntoPlace())
    return 1;
  // From here on the new list is live. A prune that fails afterwards changes the exit code but
  // does not take the publication back.
  publication.finish();
  return publication.pruneStore() ? 0 : 1;
}

}  // namespace publisher
