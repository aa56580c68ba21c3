// Real servers on 127.0.0.1 for the tests (see test_server.h).
#include "tests/support/test_server.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/test_server_platform.h"

namespace fs = std::filesystem;

namespace orvtest {
namespace {

using Clock = std::chrono::steady_clock;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string joinPath(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return a + "\\" + b;
#else
  return a + "/" + b;
#endif
}

bool exists(const std::string& nativePath) {
  std::error_code ec;
  return fs::exists(fs::path(nativePath), ec);
}

// The write callback for libcurl, which ends the transfer with an error when the returned count
// differs from the bytes it handed over.
size_t writeToString(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string sourceDir() {
  // An empty variable counts as unset. Both sources hold Unix paths, so both are converted for the
  // platform.
  if (const char* s = std::getenv("ORV_SOURCE_DIR"); s && *s) return fromUnixPath(s);
  return fromUnixPath(ORV_TEST_SOURCE_DIR);
}

std::string toUnixPath(const std::string& nativePath) {
#ifdef _WIN32
  std::string p = nativePath;
  // Wine shows the Unix root as drive Z:, so "Z:\tmp\a" becomes "/tmp/a". Another drive letter
  // stays and only its slashes change.
  if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
  for (char& c : p) c = c == '\\' ? '/' : c;
  return p;
#else
  return nativePath;
#endif
}

std::string fromUnixPath(const std::string& unixPath) {
#ifdef _WIN32
  // A path that already has a drive is returned as it stands; otherwise "/tmp/a" becomes
  // "Z:\tmp\a".
  if (unixPath.size() >= 2 && unixPath[1] == ':') return unixPath;
  std::string p = "Z:" + unixPath;
  for (char& c : p) c = c == '/' ? '\\' : c;
  return p;
#else
  return unixPath;
#endif
}

// Makes a new folder under the platform's scratch base and returns its native path, or an empty
// string after 100 failed attempts. Callers have to check for that.
std::string makeScratchDir(const std::string& tag) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "orv-" + tag + "-" + std::to_string(platform::processId()) + "-" +
                       std::to_string(counter++) + "-" + std::to_string(rd() % 1000000);
    std::string dir = joinPath(platform::scratchBase(), name);
    std::error_code ec;
    // create_directory is true only for a folder it made itself, so a name already taken is
    // skipped and two callers never share one.
    if (fs::create_directory(fs::path(dir), ec)) return dir;
  }
  return {};
}

void removeTree(const std::string& nativePath) {
  // The servers below call this before they have made their first control folder, so an empty path
  // has to be harmless.
  if (nativePath.empty()) return;
  std::error_code ec;
  fs::remove_all(fs::path(nativePath), ec);
  // Under Wine a link whose target is gone cannot be removed from the Windows side.
  static thread_local bool again = false;
  // runUnix makes a scratch folder and removes it through this same function; the flag stops that
  // inner call from starting another shell, and so on without end. The prefix test keeps "rm -rf"
  // to paths that begin with the scratch base.
  if (!again && fs::exists(fs::path(nativePath), ec) &&
      nativePath.rfind(platform::scratchBase(), 0) == 0) {
    again = true;
    (void)runUnix("rm -rf " + shellQuote(toUnixPath(nativePath)));
    again = false;
  }
}

std::string shellQuote(const std::string& word) {
  std::string q = "'";
  // A single quote cannot stand inside single quotes, so it closes the quoting, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Returns the Unix path of the first match, or an empty string. PATH is searched first, except on
// Windows, where only the three fixed folders are tried.
std::string findUnixProgram(const std::string& name) {
  std::vector<std::string> dirs;
#ifndef _WIN32
  if (const char* p = std::getenv("PATH")) {
    std::stringstream ss(p);
    for (std::string d; std::getline(ss, d, ':');)
      if (!d.empty()) dirs.push_back(d);
  }
#endif
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin"}) dirs.push_back(d);
  for (const auto& d : dirs) {
    std::string candidate = d + "/" + name;
    std::error_code ec;
    // The check needs the native form of the path, but the Unix form is returned, because the
    // result goes into shell commands.
    if (fs::is_regular_file(fs::path(fromUnixPath(candidate)), ec)) return candidate;
  }
  return {};
}

bool writeFile(const std::string& nativePath, const std::string& bytes) {
  std::ofstream f(fs::path(nativePath), std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// When the file cannot be opened, bytes keeps its old value. An empty file counts as read and
// gives an empty string.
bool readFile(const std::string& nativePath, std::string& bytes) {
  std::ifstream f(fs::path(nativePath), std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  bytes = ss.str();
  return true;
}

// Runs a command in a Unix shell, from a Windows build under Wine too, and returns its exit
// status. The status comes back through a file that is polled until the deadline. The result is -1
// when the script could not be written or started, or when no status arrived in time.
int runUnix(const std::string& shellCommand, int timeoutMs) {
  std::string dir = makeScratchDir("run");
  if (dir.empty()) return -1;
  std::string marker = joinPath(dir, "status");
  // The command stands in parentheses, so an "exit 3" inside it ends only the subshell and the
  // script still goes on to write 3 as the status.
  std::string script = joinPath(dir, "cmd.sh");
  // The status goes to a temporary name first, so a half-written file is never read.
  if (!writeFile(script, "( " + shellCommand + " ) >" + shellQuote(toUnixPath(dir)) +
                             "/output 2>&1\necho $? >" + shellQuote(toUnixPath(marker)) +
                             ".tmp\nmv " + shellQuote(toUnixPath(marker)) + ".tmp " +
                             shellQuote(toUnixPath(marker)) + "\n")) {
    removeTree(dir);
    return -1;
  }
  intptr_t pid = platform::spawnShellScript(toUnixPath(script));
  int result = -1;
  if (pid >= 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline && !exists(marker)) sleepMs(20);
    std::string status;
    // Fails when the deadline passed without a status file, which leaves the result at -1 and
    // skips the reaping.
    if (readFile(marker, status)) {
      result = std::atoi(status.c_str());
      platform::reap(pid);
    }
  }
  removeTree(dir);
  return result;
}

int freeLoopbackPort() { return platform::freeLoopbackPort(); }

// True means that a reply arrived whole, whatever its HTTP status: a 404 counts too. Callers that
// need a certain answer must look at the body.
bool httpGet(const std::string& url, std::string& body, long timeoutMs) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  body.clear();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeToString);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  // The star turns proxies off for all hosts, so a proxy set in the environment cannot catch
  // requests to the loopback address.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_easy_cleanup(h);
  return ok;
}

// --- BackgroundProcess ---

BackgroundProcess::~BackgroundProcess() { stop(); }

// Runs a server under serve.sh, with ctlDir as the place where both sides meet: this side keeps
// rewriting "alive", and exited() and log() look there for "stopped" and "server.log". True means
// only that the script was spawned; the caller has to find out whether the server answers.
bool BackgroundProcess::start(const std::string& ctlDir, const std::string& unixCwd,
                              const std::string& shellCommand) {
  ctl_ = ctlDir;
  std::string alive = joinPath(ctl_, "alive");
  // Written before the script is spawned, because the heart's first beat comes only after about a
  // second.
  if (!writeFile(alive, "0")) return false;
  std::string cmd = joinPath(ctl_, "cmd.sh");
  // exec puts the server in the shell's place instead of under it. The command must therefore be a
  // single program with its arguments: with "a && b" a successful exec of a would never reach b.
  if (!writeFile(cmd, "cd " + shellQuote(unixCwd) + " || exit 1\nexec " + shellCommand + "\n"))
    return false;
  std::string serve =
      toUnixPath(joinPath(joinPath(joinPath(sourceDir(), "tests"), "support"), "serve.sh"));
  std::string launcher = joinPath(ctl_, "launch.sh");
  if (!writeFile(launcher, "exec /bin/sh " + shellQuote(serve) + " " +
                               shellQuote(toUnixPath(ctl_)) + " /bin/sh " +
                               shellQuote(toUnixPath(cmd)) + "\n"))
    return false;
  // Set before the thread starts, or its loop could see false and end at once.
  beating_ = true;
  // The path is captured by value because the thread outlives this call. It also uses this object,
  // which is why stop() joins it and the destructor calls stop().
  heart_ = std::thread([this, alive] {
    for (unsigned beat = 1; beating_; ++beat) {
      // The second between beats is slept in ten parts, so stop() waits for about 100 ms at most
      // instead of the whole second.
      for (int i = 0; i < 10 && beating_; ++i) sleepMs(100);
      if (beating_) (void)writeFile(alive, std::to_string(beat));
    }
  });
  pid_ = platform::spawnShellScript(toUnixPath(launcher));
  return pid_ >= 0;
}

bool BackgroundProcess::exited() const {
  // False before start() and after stop(), as no control folder is set then.
  return !ctl_.empty() && exists(joinPath(ctl_, "stopped"));
}

// Has to be called before stop(), which forgets the control folder; afterwards the text is empty.
// The servers below build their error messages in that order.
std::string BackgroundProcess::log() const {
  std::string text;
  if (!ctl_.empty()) (void)readFile(joinPath(ctl_, "server.log"), text);
  return text;
}

void BackgroundProcess::stop() {
  // The heart is joined before "alive" is removed, since a late beat would create the file again.
  if (heart_.joinable()) {
    beating_ = false;
    heart_.join();
  }
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (ctl_.empty()) return;
  std::error_code ec;
  fs::remove(fs::path(joinPath(ctl_, "alive")), ec);
  if (pid_ >= 0) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && !exited()) sleepMs(20);
    // Reaped only once "stopped" is there; after ten seconds without it the process is given up.
    if (exited()) platform::reap(pid_);
  }
  pid_ = -1;
  ctl_.clear();
}

// --- PhpServer ---

bool phpAvailable() { return !findUnixProgram("php").empty(); }

// Starts PHP's built-in server and waits until it answers. A failure does not throw: it leaves
// running_ false and the reason in error_.
PhpServer::PhpServer(const std::string& docroot, const std::vector<std::string>& phpOptions)
    : docroot_(docroot) {
  std::string php = findUnixProgram("php");
  if (php.empty()) {
    error_ = "php is not installed";
    return;
  }
  std::string router =
      toUnixPath(joinPath(joinPath(joinPath(sourceDir(), "tests"), "support"), "router.php"));
  // Several attempts, each with a new port and control folder, because another process can take a
  // free port between the search and the server's bind.
  for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
    removeTree(ctl_);
    ctl_ = makeScratchDir("php-ctl");
    port_ = freeLoopbackPort();
    if (ctl_.empty() || port_ == 0) {
      error_ = "no scratch folder or free port";
      return;
    }
    std::string options;
    for (const auto& o : phpOptions) {
      options += ' ';
      options += shellQuote(o);
    }
    // The command starts with env because BackgroundProcess puts exec in front of it, and exec
    // takes a program name, not a variable assignment.
    std::string cmd =
        // Several workers: a reply the tests stall must not hold up the request that follows it.
        "env PHP_CLI_SERVER_WORKERS=4 ORV_TEST_CONTROL=" + shellQuote(toUnixPath(ctl_)) + " " +
        shellQuote(php) + options +
        " -d output_buffering=0 -d implicit_flush=1 -d display_errors=stderr -S 127.0.0.1:" +
        std::to_string(port_) + " -t " + shellQuote(toUnixPath(docroot_)) + " " +
        shellQuote(router);
    if (!proc_.start(ctl_, toUnixPath(docroot_), cmd)) {
      error_ = "could not start the PHP server";
      continue;
    }
    auto deadline = Clock::now() + std::chrono::seconds(20);
    std::string body;
    while (Clock::now() < deadline && !proc_.exited()) {
      // The body is compared because httpGet accepts any reply, even one from another program that
      // got the port first.
      if (httpGet(baseUrl() + "__orv/ping", body, 1000) && body == "pong") {
        running_ = true;
        break;
      }
      sleepMs(50);
    }
    if (!running_) {
      // The log is read here, before stop() makes it unavailable.
      error_ =
          "the PHP server did not answer on port " + std::to_string(port_) + ": " + proc_.log();
      proc_.stop();
    }
  }
  // An earlier attempt may have left its message although a later one succeeded.
  if (running_) error_.clear();
}

PhpServer::~PhpServer() {
  // The server is stopped first, since stop() still needs the files in ctl_ to see it end.
  proc_.stop();
  removeTree(ctl_);
}

std::string PhpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// Puts a copy of the repository's download.php into docroot, replacing one that is there. False
// when the copy fails.
bool installDownloadScript(const std::string& docroot) {
  std::error_code ec;
  fs::copy_file(fs::path(joinPath(joinPath(sourceDir(), "server"), "download.php")),
                fs::path(joinPath(docroot, "download.php")), fs::copy_options::overwrite_existing,
                ec);
  return !ec;
}

bool PhpServer::installDownloadScript() const { return orvtest::installDownloadScript(docroot_); }

void PhpServer::setRules(const std::string& rules) const {
  std::error_code ec;
  // Removed before the new rules are written, so that they never stand beside a rules.used left
  // from the previous ones.
  fs::remove(fs::path(joinPath(ctl_, "rules.used")), ec);
  (void)writeFile(joinPath(ctl_, "rules"), rules);
}

namespace {
std::vector<std::string> logLines(const std::string& path) {
  std::string text;
  std::vector<std::string> lines;
  // A log that does not exist yet reads as no lines, so a server that has had no request needs no
  // special case.
  if (!readFile(path, text)) return lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}
}  // namespace

std::vector<std::string> PhpServer::requests() const {
  return logLines(joinPath(ctl_, "requests.log"));
}

std::vector<std::string> PhpServer::requestTargets() const {
  return logLines(joinPath(ctl_, "targets.log"));
}

// Deleting the files is enough to clear them, as logLines() treats a missing file as empty.
void PhpServer::clearRequests() const {
  std::error_code ec;
  fs::remove(fs::path(joinPath(ctl_, "requests.log")), ec);
  fs::remove(fs::path(joinPath(ctl_, "targets.log")), ec);
}

// --- NginxStack ---

namespace {
std::string stackScript() {
  return toUnixPath(
      joinPath(joinPath(joinPath(sourceDir(), "tests"), "support"), "nginx-stack.sh"));
}
}  // namespace

bool nginxStackAvailable() {
  // The PHP FastCGI server may be installed with or without the version in its name; either will
  // do.
  return !findUnixProgram("nginx").empty() &&
         (!findUnixProgram("php-fpm8.2").empty() || !findUnixProgram("php-fpm").empty());
}

NginxStack::NginxStack(const std::string& docroot, long slowRate)
    : docroot_(docroot), slowRate_(slowRate) {
  if (!nginxStackAvailable()) {
    error_ = "nginx or php-fpm is not installed";
    return;
  }
  for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
    port_ = freeLoopbackPort();
    slowPort_ = freeLoopbackPort();
    // The two ports are looked up separately and can come out the same. Such a round still counts
    // as one of the five attempts.
    if (port_ == 0 || slowPort_ == 0 || port_ == slowPort_) continue;
    running_ = start();
  }
}

bool NginxStack::start() {
  removeTree(ctl_);
  ctl_ = makeScratchDir("ngx-ctl");
  // The prefix folder is made once and kept for later attempts, while the control folder is new
  // for each.
  if (prefix_.empty()) prefix_ = makeScratchDir("ngx");
  if (ctl_.empty() || prefix_.empty()) {
    error_ = "no scratch folder";
    return false;
  }
  const std::string cmd = "/bin/sh " + shellQuote(stackScript()) + " " +
                          shellQuote(toUnixPath(prefix_)) + " " + shellQuote(toUnixPath(docroot_)) +
                          " " + std::to_string(port_) + " " + std::to_string(slowPort_) + " " +
                          std::to_string(slowRate_);
  if (!proc_.start(ctl_, toUnixPath(docroot_), cmd)) {
    error_ = "could not start nginx and php-fpm";
    return false;
  }
  // php-fpm is up before nginx starts: the first answer means both are.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  std::string body;
  while (Clock::now() < deadline && !proc_.exited()) {
    // Any HTTP reply counts as ready, because the body is not looked at.
    if (httpGet(baseUrl() + "__orv/ready", body, 1000)) {
      error_.clear();
      return true;
    }
    sleepMs(50);
  }
  std::string nginxLog;
  (void)readFile(joinPath(prefix_, "nginx-error.log"), nginxLog);
  // Puts both logs into the message before stop(), after which proc_.log() is empty.
  error_ = "nginx did not answer on port " + std::to_string(port_) + ": " + proc_.log() + nginxLog;
  proc_.stop();
  return false;
}

// Kills the worker processes outright while the master stays, and nginx then starts new ones. It
// relies on Linux's /proc, where the children file lists the process ids below the master's.
// Without a child the -n test fails and the result is false. $w is unquoted in the kill so that
// several ids become separate arguments.
bool NginxStack::killWorker() const {
  const std::string pidFile = shellQuote(toUnixPath(joinPath(prefix_, "nginx.pid")));
  return runUnix("m=$(cat " + pidFile + ") && w=$(cat /proc/$m/task/$m/children) && " +
                 "[ -n \"$w\" ] && kill -KILL $w") == 0;
}

NginxStack::~NginxStack() {
  // nginx keeps its logs and pid file under prefix_, so it has to end before that folder goes.
  proc_.stop();
  removeTree(ctl_);
  removeTree(prefix_);
}

std::string NginxStack::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string NginxStack::slowBaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(slowPort_) + "/";
}

std::vector<std::string> NginxStack::requests() const {
  std::vector<std::string> lines;
  // Leaves out the probes that start() sends while it waits, so a test sees only its own requests.
  for (const std::string& line : logLines(joinPath(prefix_, "access.log")))
    if (line.find("/__orv/ready") == std::string::npos) lines.push_back(line);
  return lines;
}

// nginx appends to its open log: emptying the file keeps it writing there.
void NginxStack::clearRequests() const { (void)writeFile(joinPath(prefix_, "access.log"), ""); }

// --- TLS ---

namespace {

// Whether a server started as proc accepts TCP connections on port within 20 s.
bool awaitPort(int port, const BackgroundProcess& proc) {
  // Gives up before the 20 seconds are over when the process has already ended.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && !proc.exited()) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    // Only the TCP connection is made and no request is sent. That suits a TLS server as well,
    // despite the http address, and leaves no request in the proxy's log for requestsWith() to
    // count.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    const bool up = curl_easy_perform(h) == CURLE_OK;
    curl_easy_cleanup(h);
    if (up) return true;
    sleepMs(50);
  }
  return false;
}

}  // namespace

bool opensslAvailable() { return !findUnixProgram("openssl").empty(); }

// Makes a test CA and three server certificates in a new scratch folder and fills in their paths.
// These are set before openssl runs, so they mean something only when the result is true.
bool TestPki::make(std::string& error) {
  std::string openssl = findUnixProgram("openssl");
  if (openssl.empty()) {
    error = "openssl is not installed";
    return false;
  }
  dir = makeScratchDir("pki");
  auto at = [&](const char* name) { return joinPath(dir, name); };
  caCert = at("ca.pem");
  goodCert = at("good.pem");
  goodKey = at("good.key");
  wrongHostCert = at("wrong.pem");
  wrongHostKey = at("wrong.key");
  selfCert = at("self.pem");
  selfKey = at("self.key");
  std::string o = shellQuote(openssl);
  std::string d = shellQuote(toUnixPath(dir));
  // Leaf certificates signed by the test CA, with the names in subjectAltName.
  auto leaf = [&](const std::string& name, const std::string& san) {
    // Makes a key and a request, then has the CA sign it. The names go through an extension file
    // because "openssl x509 -req" does not take them over from the request by default. printf
    // repeats its format for each argument, so the file gets three lines.
    return o + " req -new -newkey rsa:2048 -nodes -keyout " + name + ".key -subj /CN=" + name +
           " -out " + name + ".csr && printf '%s\\n' 'subjectAltName=" + san +
           "' 'basicConstraints=CA:FALSE' 'extendedKeyUsage=serverAuth' > " + name + ".ext && " +
           o + " x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 " +
           "-sha256 -extfile " + name + ".ext -out " + name + ".pem";
  };
  // The short file names work because of the cd, and the && chain stops at the first failing step,
  // whose status becomes rc. Each bad certificate has one flaw: "wrong" is signed by the CA but
  // names another host, while "self" names the right host but has no CA behind it.
  std::string cmd = "cd " + d + " && " + o +
                    " req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                    "-subj /CN=orv-test-ca -addext basicConstraints=critical,CA:TRUE "
                    "-addext keyUsage=critical,keyCertSign,cRLSign && " +
                    leaf("good", "IP:127.0.0.1,DNS:localhost") + " && " +
                    leaf("wrong", "DNS:wrong.invalid") + " && " + o +
                    " req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 "
                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost";
  int rc = runUnix(cmd);
  if (rc != 0) {
    error = "openssl could not make the test certificates (status " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

// Serves docroot over HTTPS with the given certificate and key through "openssl s_server". As with
// PhpServer, the outcome is in running_ and error_.
TlsServer::TlsServer(const std::string& docroot, const std::string& cert, const std::string& key) {
  std::string openssl = findUnixProgram("openssl");
  if (openssl.empty()) {
    error_ = "openssl is not installed";
    return;
  }
  for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
    removeTree(ctl_);
    ctl_ = makeScratchDir("tls-ctl");
    port_ = freeLoopbackPort();
    std::string cmd =
        shellQuote(openssl) + " s_server -quiet -WWW -accept 127.0.0.1:" + std::to_string(port_) +
        " -cert " + shellQuote(toUnixPath(cert)) + " -key " + shellQuote(toUnixPath(key));
    // -WWW serves files relative to the current folder, so docroot is passed as the working folder
    // and does not appear in the command.
    if (!proc_.start(ctl_, toUnixPath(docroot), cmd)) continue;
    // A bare connection is the test here, since httpGet would reject a certificate that this
    // machine does not trust.
    running_ = awaitPort(port_, proc_);
    if (!running_) {
      error_ = "the TLS server did not start: " + proc_.log();
      proc_.stop();
    }
  }
  if (running_) error_.clear();
}

TlsServer::~TlsServer() {
  proc_.stop();
  removeTree(ctl_);
}

std::string TlsServer::baseUrl() const {
  // Uses the address, which the "good" and "self" certificates of TestPki list and the "wrong" one
  // does not.
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

// --- ProxyServer ---

bool tinyproxyAvailable() { return !findUnixProgram("tinyproxy").empty(); }

// Runs tinyproxy on a loopback port, with its configuration and log in the control folder. Both
// are new for each attempt, so the log holds only what this instance has served.
ProxyServer::ProxyServer() {
  const std::string tinyproxy = findUnixProgram("tinyproxy");
  if (tinyproxy.empty()) {
    error_ = "tinyproxy is not installed";
    return;
  }
  for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
    removeTree(ctl_);
    ctl_ = makeScratchDir("proxy-ctl");
    port_ = freeLoopbackPort();
    const std::string config = joinPath(ctl_, "tinyproxy.conf");
    if (!writeFile(config, "Port " + std::to_string(port_) +
                               "\nListen 127.0.0.1\nTimeout 60\nMaxClients 64\nAllow 127.0.0.1\n"
                               "LogLevel Info\nDisableViaHeader Yes\nLogFile \"" +
                               toUnixPath(joinPath(ctl_, "requests.log")) + "\"\n")) {
      error_ = "could not write the proxy's configuration";
      return;
    }
    // -d keeps tinyproxy in the foreground; as a daemon it would leave the process that proc_
    // watches.
    const std::string cmd = shellQuote(tinyproxy) + " -d -c " + shellQuote(toUnixPath(config));
    if (!proc_.start(ctl_, toUnixPath(ctl_), cmd)) continue;
    running_ = awaitPort(port_, proc_);
    if (!running_) {
      error_ = "the proxy did not start: " + proc_.log();
      proc_.stop();
    }
  }
  if (running_) error_.clear();
}

ProxyServer::~ProxyServer() {
  proc_.stop();
  removeTree(ctl_);
}

std::string ProxyServer::hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

// Counts the requests in the proxy's log whose line contains part. A line counts once however
// often part occurs in it, and a log that cannot be read gives 0.
int ProxyServer::requestsWith(const std::string& part) const {
  std::string log;
  if (!readFile(joinPath(ctl_, "requests.log"), log)) return 0;
  int count = 0;
  size_t at = 0;
  while ((at = log.find("Request (file descriptor", at)) != std::string::npos) {
    const size_t end = log.find('\n', at);
    // Starts at the marker, so the time and level that tinyproxy writes before it cannot match
    // part.
    const std::string line = log.substr(at, end == std::string::npos ? end : end - at);
    if (line.find(part) != std::string::npos) ++count;
    // Goes on from the line's end. A last line without a newline moves to the end of the log,
    // where the next search finds nothing and the loop stops.
    at = end == std::string::npos ? log.size() : end;
  }
  return count;
}

}  // namespace orvtest
