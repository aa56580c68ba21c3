#pragma once
// The image pack: PNG pictures by signed 32-bit id, kept in one scrambled RCDATA resource.
//
// Resource = scrambled body + 20-byte trailer. The trailer is the SHA-1 digest of the plain body
// and also the key: plain byte i = scrambled byte i XOR trailer byte (i mod 20). The plain body
// holds the PNG datastreams, then a directory of 12-byte records (Id, Reserved, Offset;
// little-endian) that ends exactly at the body's end. The reader walks the directory backwards from
// the end and stops after the first record whose Offset is 0.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/stream.h"
#include "graphics/ModuleResource.h"
#include "graphics/PngImage.h"

struct PackEntry {
  int32_t Id = 0;
  uint32_t Reserved = 0;
  int32_t Offset = 0;
};

class TPngPack {
 public:
  explicit TPngPack(const ResourceName& name = {});
  TPngPack(const TPngPack&) = delete;
  TPngPack& operator=(const TPngPack&) = delete;

  // Loads the pack resource afresh. A default (empty) name changes nothing. A missing, damaged or
  // malformed pack ends the process with exit code 1.
  void Load(const ResourceName& name);
  // The same from the resource's bytes (digest trailer included).
  void LoadBytes(const std::string& resource);

  // Decodes the picture with that id into image. Raises Exception("No such image!") when no
  // record has the id; the PNG decoder's own exception when the bytes are no valid PNG.
  void GetImage(int32_t id, TPngImage& image);

  // The directory in reading order: the record nearest the body's end first.
  const std::vector<PackEntry>& Directory() const { return directory_; }
  int64_t BodySize() const { return body_.Size(); }

 private:
  TMemoryStream body_;
  std::vector<PackEntry> directory_;
};

// Unscrambles and checks a pack resource without ending the process: false when it is shorter
// than the trailer, its digest differs, or its directory is malformed.
[[nodiscard]] bool unpackPack(const std::string& resource, std::string& body,
                              std::vector<PackEntry>& directory);

// Scrambles a plain body (pictures and directory) and appends its digest: the resource's bytes.
std::string sealPackBody(std::string body);

// Builds a pack resource from (id, PNG datastream) pairs, stored in the given order; the directory
// lists them in that order, so of two equal ids the later one wins. Reserved is written as 0.
std::string composePack(const std::vector<std::pair<int32_t, std::string>>& images);
