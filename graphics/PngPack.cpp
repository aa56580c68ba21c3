/*
 * Turns a scrambled picture pack into a plain body and a directory, and builds such packs. Load
 * fetches the resource and passes it to LoadBytes, which lets unpackPack fill the stream's own
 * bytes and the directory; GetImage then looks an id up in that directory and decodes from the
 * body. Composing runs the other way, with composePack laying out the plain body and sealPackBody
 * scrambling it. A bad pack ends the process in Load and LoadBytes, while unpackPack only reports
 * it.
 */
#include "graphics/PngPack.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "framework/application.h"
#include "framework/errors.h"

namespace {
constexpr int64_t kTrailer = 20;
constexpr int64_t kRecord = 12;

using Digest = std::array<uint8_t, kTrailer>;

bool sha1(const std::string& data, Digest& out) {
  unsigned int len = 0;
  return EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) == 1 &&
         len == out.size();
}

int32_t readLe32(const std::string& b, int64_t at) {
  uint32_t v = 0;
  // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over the others.
  // Nothing is checked here: the caller must know that four bytes lie at this position.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[static_cast<size_t>(at + i)]);
  return static_cast<int32_t>(v);
}

void appendLe32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A pack that cannot be used ends the launcher at start, as a missing one does.
[[noreturn]] void packFailed() { app::haltProcess(1); }
}  // namespace

TPngPack::TPngPack(const ResourceName& name) { Load(name); }

void TPngPack::Load(const ResourceName& name) {
  if (name.Empty()) return;
  body_.Clear();
  directory_.clear();
  std::string resource;
  if (!res::loadModuleResource(name, resource)) packFailed();
  LoadBytes(resource);
}

void TPngPack::LoadBytes(const std::string& resource) {
  body_.Clear();
  directory_.clear();
  if (!unpackPack(resource, body_.Bytes(), directory_)) packFailed();
  body_.SetPosition(body_.Size());
}

// On false, body and directory may still hold part of what was read.
bool unpackPack(const std::string& resource, std::string& body, std::vector<PackEntry>& directory) {
  body.clear();
  directory.clear();
  const int64_t size = static_cast<int64_t>(resource.size());
  if (size < kTrailer) return false;
  const int64_t n = size - kTrailer;
  body.assign(resource, 0, static_cast<size_t>(n));
  const char* trailer = resource.data() + n;
  for (int64_t i = 0; i < n; ++i) body[static_cast<size_t>(i)] ^= trailer[i % kTrailer];

  Digest digest{};
  if (!sha1(body, digest) || std::memcmp(digest.data(), trailer, kTrailer) != 0) return false;

  // Backwards from the end; every step moves one record towards the start, so the walk ends.
  int64_t at = n - kRecord;
  for (;;) {
    // Also catches a body shorter than one record: 5 bytes make the first position 5 - 12 = -7.
    if (at < 0) return false;  // no record with Offset 0
    PackEntry e;
    e.Id = readLe32(body, at);
    e.Reserved = static_cast<uint32_t>(readLe32(body, at + 4));
    e.Offset = readLe32(body, at + 8);
    directory.push_back(e);
    if (e.Offset == 0) break;
    at -= kRecord;
  }
  // Pictures lie in front of the directory; an offset elsewhere points at no picture.
  for (const PackEntry& e : directory) {
    // Here at is where the directory starts. With 100 bytes of pictures and two records, n is 124
    // and at goes from 112 to 100, so offsets 0 to 99 pass.
    if (e.Offset < 0 || e.Offset >= at) return false;
  }
  return true;
}

void TPngPack::GetImage(int32_t id, TPngImage& image) {
  // The directory is in backward order, so the first match is the record stored last.
  for (const PackEntry& e : directory_) {
    if (e.Id != id) continue;
    body_.SetPosition(e.Offset);
    image.LoadFromStream(body_);
    return;
  }
  throw Exception("No such image!");
}

std::string composePack(const std::vector<std::pair<int32_t, std::string>>& images) {
  std::string body;
  std::string directory;
  for (const auto& [id, png] : images) {
    appendLe32(directory, static_cast<uint32_t>(id));
    appendLe32(directory, 0);
    // Taken before the picture is appended, so the first record gets the Offset 0 that stops the
    // reader.
    appendLe32(directory, static_cast<uint32_t>(body.size()));
    body += png;
  }
  return sealPackBody(body + directory);
}

std::string sealPackBody(std::string body) {
  Digest digest{};
  if (!sha1(body, digest)) throw Exception("SHA-1 is not available");
  for (size_t i = 0; i < body.size(); ++i) body[i] ^= static_cast<char>(digest[i % kTrailer]);
  body.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return body;
}
