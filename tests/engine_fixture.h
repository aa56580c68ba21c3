#pragma once
// Whole update runs against the real server: an operator's published folder served by PHP's
// built-in server with the project's download.php, a game folder on disk, and the window side of
// a run from tests/support/engine_support.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Units/DownloaderThread.h"
#include "framework/msgbox.h"
#include "listformat/ListEdition.h"
#include "tests/support/engine_support.h"
#include "tests/support/test_server.h"

namespace enginetest {

// The status lines a run ends with.
inline constexpr const char* kComplete = "Download complete, You may start the game";
inline constexpr const char* kUpToDate = "All files are up to date, You may start the game";
inline constexpr const char* kFailed = "Could not update files";

// Files by UTF-8 path on every platform.
bool writeBytes(const std::string& path, const std::string& bytes);
bool readBytes(const std::string& path, std::string& bytes);

using testsupport::md5Hex;  // lower-case hex MD5 of bytes
std::string bzip2(const std::string& bytes);
// The content of a native path joined with a list path ("\" separators).
std::string joinNative(const std::string& folder, const std::string& listPath);

// One published file. The listed size is the size of its ".bz2" copy unless claimed otherwise
// (the size only steers progress and the grouping of requests).
struct Entry {
  std::string path;  // list form, "\" separators
  std::string content;
  bool critical = false;
  bool once = false;
  double stamp = 1.0;
  int64_t claimedSize = -1;
  std::string listedHash;        // empty: the MD5 of content
  bool uploaded = true;          // false: listed, but no ".bz2" copy on the server
  bool listUnpacked = true;      // the entry names its decoded size, as the publisher writes it
  int64_t claimedUnpacked = -1;  // the decoded size listed; -1: the content's own
};

// An Ed25519 key pair of the operator.
struct OperatorKey {
  OperatorKey();
  ~OperatorKey();
  std::string publicHex;
  std::string sign(const std::string& bytes) const;
  void* key = nullptr;
};

// Which server answers: PHP's built-in server behind the test router (which can misbehave on
// request), or nginx with php-fpm configured as operators are told to.
enum class ServerKind { PhpBuiltIn, NginxFpm };
std::string kindName(ServerKind kind);

// The operator's folder on the update server.
class Site {
 public:
  explicit Site(ServerKind kind = ServerKind::PhpBuiltIn);
  ~Site();
  bool running() const;
  std::string error() const;
  std::string baseUrl() const;
  orvtest::PhpServer& server() { return *server_; }  // PhpBuiltIn only
  orvtest::NginxStack& stack() { return *stack_; }   // NginxFpm only
  void clearRequests() const;
  const std::string& docroot() const { return docroot_; }

  // Writes the ".bz2" copies and files.xml (a self entry first when given, the edition on its
  // root). With a key, also files.xml.sig.
  void publish(const std::vector<Entry>& entries, const Entry* self = nullptr,
               const OperatorKey* key = nullptr);
  // Publishes a game folder as operators do, with orv-publish's own code (chunk store included);
  // false with its messages in error.
  bool publishFolder(const std::string& gameFolder, std::string& error);
  void putFile(const std::string& listPath, const std::string& bytes);
  void removeFile(const std::string& listPath);
  std::string listXml;
  listformat::ListEdition edition;  // none: a list as older publishers wrote it

  // Requests seen, split into method, path and (for POSTs) names or (for GETs) the Range header.
  // nginx logs no names, but the status and the body bytes it sent.
  struct Request {
    std::string method, path, names, status;
    int64_t bytes = -1;
  };
  std::vector<Request> requests() const;

 private:
  std::string docroot_;
  std::unique_ptr<orvtest::PhpServer> server_;
  std::unique_ptr<orvtest::NginxStack> stack_;
};

// Every file below a folder (list form, "\" separators) with its content.
std::map<std::string, std::string> snapshot(const std::string& folder);

// One run on its own thread against the site, with the game folder as the current folder and as
// the launcher's folder.
struct RunResult {
  bool finished = false;
  bool fetchFailed = false;  // the launcher would end here (RunOutcome::FetchFailed)
  std::string status;        // the status line at the end
  std::vector<MessageRecord> boxes;
};
RunResult runUpdate(testsupport::RunWindow& w, const std::string& baseUrl,
                    const std::string& gameFolder, bool fullCheck = false,
                    const std::string& publicKey = "",
                    std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A small file system of its own (a tmpfs), mounted over a folder for as long as the object
// lives; mounting needs root.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  bool grow(const std::string& size);

 private:
  std::string unixPath_;
  bool mounted_ = false;
};

// The stamp in the game folder's data.dat, or NaN when there is none.
double storedStamp(const std::string& gameFolder);

}  // namespace enginetest
