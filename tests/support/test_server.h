#pragma once
// Real servers on 127.0.0.1 for the tests: PHP's built-in web server with the project's
// download.php, the same script under nginx and php-fpm, and an OpenSSL test server for HTTPS. Both
// run as Unix programs; under Wine the test reaches them through paths on drive Z: and the loopback
// address.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orvtest {

// The source tree (native form).
std::string sourceDir();
// A fresh, empty folder that both this program and Unix helpers can reach (native form).
std::string makeScratchDir(const std::string& tag);
void removeTree(const std::string& nativePath);
// "Z:\a\b" -> "/a/b" under Windows; unchanged elsewhere.
std::string toUnixPath(const std::string& nativePath);
// "/a/b" -> "Z:\a\b" under Windows; unchanged elsewhere.
std::string fromUnixPath(const std::string& unixPath);
// Quotes one word for /bin/sh.
std::string shellQuote(const std::string& word);
// The Unix path of a program found in the usual folders, or "" when it is not installed.
std::string findUnixProgram(const std::string& name);
// Runs a /bin/sh command line to its end; its exit status, or -1 when it could not run or timed
// out.
int runUnix(const std::string& shellCommand, int timeoutMs = 120000);
// Writes bytes to a file (native path); false on failure.
bool writeFile(const std::string& nativePath, const std::string& bytes);
bool readFile(const std::string& nativePath, std::string& bytes);
// A free TCP port on 127.0.0.1 (free when asked; the caller binds it soon after).
int freeLoopbackPort();
// GET of an address with libcurl; the body, or false on a transfer error. For readiness checks.
bool httpGet(const std::string& url, std::string& body, long timeoutMs = 2000);

// A Unix server process started in the background and kept alive while this object lives.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Starts `shellCommand` (run by /bin/sh in its own folder `unixCwd`) with control folder ctlDir.
  bool start(const std::string& ctlDir, const std::string& unixCwd,
             const std::string& shellCommand);
  void stop();
  bool exited() const;  // the process has ended on its own
  std::string log() const;

 private:
  std::string ctl_;
  std::atomic<bool> beating_{false};
  std::thread heart_;
  intptr_t pid_ = 0;  // POSIX child to reap; 0 when not known
};

// PHP's built-in web server on a free loopback port serving `docroot` through the test router.
class PhpServer {
 public:
  // Starts at once; check running() / error(). phpOptions are passed to php before -S
  // (e.g. {"-d", "memory_limit=8M"}).
  explicit PhpServer(const std::string& docroot, const std::vector<std::string>& phpOptions = {});
  ~PhpServer();

  bool running() const { return running_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:<port>/"
  const std::string& docroot() const { return docroot_; }

  // Copies the project's server/download.php into the docroot.
  bool installDownloadScript() const;
  // Replaces the misbehaviour rules (see router.php) and forgets how often old ones fired.
  void setRules(const std::string& rules) const;
  // The requests seen since the start or the last clearRequests(): "METHOD\tpath[\tnames]".
  std::vector<std::string> requests() const;
  // The same requests' targets as they were sent, percent-encoding and all.
  std::vector<std::string> requestTargets() const;
  void clearRequests() const;

 private:
  std::string docroot_, ctl_, error_;
  int port_ = 0;
  bool running_ = false;
  BackgroundProcess proc_;
};

bool phpAvailable();

// Copies the project's server/download.php into a docroot.
bool installDownloadScript(const std::string& docroot);

// download.php under nginx and php-fpm with the project's server configuration
// (nginx-stack.sh), on free loopback ports: baseUrl() at full speed, slowBaseUrl() at
// slowRate bytes per second per reply. No misbehaviour rules: the faults are real ones.
class NginxStack {
 public:
  explicit NginxStack(const std::string& docroot, long slowRate = 1 << 20);
  ~NginxStack();

  bool running() const { return running_; }
  const std::string& error() const { return error_; }
  std::string baseUrl() const;
  std::string slowBaseUrl() const;
  // The stack's private folder: php-fpm.pid, php-fpm.log, nginx-error.log, access.log.
  const std::string& prefix() const { return prefix_; }
  // Kills nginx's worker process as a crash would: every reply on its way is cut; the master keeps
  // the ports open and starts a new worker at once.
  bool killWorker() const;
  // The requests seen since the start or clearRequests(), as nginx logged them once answered:
  // "METHOD\tpath\tRange header or -\tstatus\tbody bytes sent".
  std::vector<std::string> requests() const;
  void clearRequests() const;

 private:
  bool start();
  std::string docroot_, ctl_, prefix_, error_;
  long slowRate_;
  int port_ = 0, slowPort_ = 0;
  bool running_ = false;
  BackgroundProcess proc_;
};

bool nginxStackAvailable();

// Certificates made with the openssl command line for the HTTPS tests.
struct TestPki {
  std::string dir;                          // native
  std::string caCert;                       // native path of the test CA certificate (PEM)
  std::string goodCert, goodKey;            // signed by the CA for 127.0.0.1 and localhost
  std::string wrongHostCert, wrongHostKey;  // signed by the CA for another host name only
  std::string selfCert, selfKey;            // self-signed for 127.0.0.1
  bool make(std::string& error);
};

// `openssl s_server -WWW` on a free loopback port, serving files of `docroot`.
class TlsServer {
 public:
  TlsServer(const std::string& docroot, const std::string& cert, const std::string& key);
  ~TlsServer();
  bool running() const { return running_; }
  const std::string& error() const { return error_; }
  std::string baseUrl() const;  // "https://127.0.0.1:<port>/"

 private:
  std::string ctl_, error_;
  int port_ = 0;
  bool running_ = false;
  BackgroundProcess proc_;
};

bool opensslAvailable();

// tinyproxy, an HTTP proxy, on a free loopback port; it logs each request it forwards.
class ProxyServer {
 public:
  ProxyServer();
  ~ProxyServer();
  bool running() const { return running_; }
  const std::string& error() const { return error_; }
  std::string hostAndPort() const;  // "127.0.0.1:<port>"
  // The requests forwarded so far whose request line holds `part` ("GET http://.../files.xml").
  int requestsWith(const std::string& part) const;

 private:
  std::string ctl_, error_;
  int port_ = 0;
  bool running_ = false;
  BackgroundProcess proc_;
};

bool tinyproxyAvailable();

}  // namespace orvtest
