#pragma once
// Files and folders at the platform edge. Paths are UTF-8 and may use "\" as separator (the file
// list's form); relative paths resolve against the current folder. Error codes are the platform's
// (GetLastError on Windows, errno elsewhere).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum ShareMode : unsigned { ShareRead = 1, ShareWrite = 2, ShareDelete = 4 };

class OsFile {
 public:
  OsFile() = default;
  ~OsFile() { Close(); }
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  OsFile(OsFile&& o) noexcept;
  OsFile& operator=(OsFile&& o) noexcept;

  // CREATE_ALWAYS / GENERIC_WRITE.
  [[nodiscard]] bool CreateAlways(const std::string& path, unsigned share);
  // OPEN_EXISTING / GENERIC_READ.
  [[nodiscard]] bool OpenRead(const std::string& path, unsigned share);
  // OPEN_ALWAYS / GENERIC_WRITE, positioned at the end: later writes append.
  [[nodiscard]] bool OpenAppend(const std::string& path, unsigned share);
  // Writes all of n bytes; false with lastError() on failure. written receives the count.
  [[nodiscard]] bool Write(const void* p, uint32_t n, uint32_t& written);
  // Reads up to n bytes; false on error. got = 0 at the end.
  [[nodiscard]] bool Read(void* p, uint32_t n, uint32_t& got);
  // The next read or write starts at byte offset from the file's start (64 bits everywhere).
  [[nodiscard]] bool Seek(int64_t offset);
  void Close();
  bool IsOpen() const;

 private:
  intptr_t h_ = -1;
};

unsigned long lastOsError();

namespace fsx {
bool fileExists(const std::string& path);                       // links followed; folders count too
bool directoryExists(const std::string& path);                  // links followed
[[nodiscard]] bool createDirectory(const std::string& path);    // one level
[[nodiscard]] bool createDirectories(const std::string& path);  // with missing parents
std::string exePath();  // full path of the running executable
std::string exeDir();   // its folder with the trailing separator
std::string exeName();  // its file name without folder
std::string currentDir();
// Makes path the current folder, which relative paths (and started programs) go by.
[[nodiscard]] bool setCurrentDir(const std::string& path);
// folder and name with one separator between them: the folder's own trailing "\" or "/" (or the
// one name begins with), otherwise the platform's. An empty folder leaves name as it is (relative
// to the current folder).
std::string joinPath(std::string_view folder, std::string_view name);
[[nodiscard]] bool readWholeFile(const std::string& path, std::string& out);
[[nodiscard]] bool writeWholeFile(const std::string& path, const std::string& bytes);
// Moves from over to in one step (an existing file at to is replaced; both in one folder). A
// read-only file at to is replaced too (the attribute stays when the move fails).
[[nodiscard]] bool replaceFile(const std::string& from, const std::string& to);
// Puts the data of each file on the disk (not only in the system's cache), so a power cut after
// a later rename cannot bring the renamed file back as zeros. Many files at once cost about what
// one does where the platform can flush a whole volume's files together. False with the error of
// the first file that could not be flushed.
[[nodiscard]] bool flushFiles(const std::vector<std::string>& paths);
// Puts the folder records of these paths on the disk: renames into them survive a power cut.
[[nodiscard]] bool flushFolders(const std::vector<std::string>& paths);
// The size of a file in bytes; false when it cannot be read.
[[nodiscard]] bool fileSize(const std::string& path, int64_t& size);
// The bytes this user may still write on the disk that holds the folder (quotas counted); false
// when the system cannot tell.
[[nodiscard]] bool freeBytes(const std::string& folder, int64_t& bytes);
// Deletes a file; true when it is gone (also when it was never there).
bool removeFile(const std::string& path);
// Whether an error code says the disk (or the user's quota) is full.
bool isDiskFullError(unsigned long error);
// Why replaceFile could not replace target with error: another program holds it (a retry may
// succeed later), the player's rights do not allow it, or something else.
enum class ReplaceRefusal { InUse, Denied, Other };
ReplaceRefusal whyNotReplaced(const std::string& target, unsigned long error);
// Whether an error code says there is no such file (also: a link whose target is gone).
bool isNotFoundError(unsigned long error);
}  // namespace fsx
