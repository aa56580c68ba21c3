#pragma once
// RCDATA resources of the running executable.
//
// Windows reads the module's own resources (FindResourceW / LoadResource / LockResource). Other
// platforms have no executable resources: there a process-wide table stands in for them, filled by
// tests and headless drivers, so the same loaders run everywhere.
#include <cstdint>
#include <string>

// A resource name: an integer id or a text (texts match without regard to letter case, as Windows
// matches them). A default-constructed name is "no name".
class ResourceName {
 public:
  ResourceName() = default;
  ResourceName(uint16_t id) : isId_(true), id_(id) {}  // NOLINT: ids convert like MAKEINTRESOURCE
  ResourceName(std::string name) : text_(std::move(name)) {}  // NOLINT
  ResourceName(const char* name) : text_(name) {}             // NOLINT

  bool IsId() const { return isId_; }
  uint16_t Id() const { return id_; }
  const std::string& Text() const { return text_; }
  // True for a default-constructed name and for the empty text.
  bool Empty() const { return !isId_ && text_.empty(); }
  std::string Describe() const {
    return isId_ ? std::string("#").append(std::to_string(id_)) : text_;
  }

 private:
  bool isId_ = false;
  uint16_t id_ = 0;
  std::string text_;
};

namespace res {
// The RCDATA resource of that name in the running executable. False when there is none (an empty
// name never matches). An existing empty resource gives true and empty bytes.
[[nodiscard]] bool loadModuleResource(const ResourceName& name, std::string& bytes);

// The stand-in table (no-ops on Windows, which always reads the real module).
void setTestResource(const ResourceName& name, std::string bytes);
void removeTestResource(const ResourceName& name);
void clearTestResources();
}  // namespace res
