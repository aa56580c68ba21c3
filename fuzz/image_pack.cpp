// The image pack: unscrambling, the digest check, the directory walk and the pictures it points
// at. Input byte 0 chooses what the rest is: odd, the resource as stored (digest trailer included);
// even, a plain body that is sealed here first, so the fuzzer reaches the directory and the
// pictures past the digest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "fuzz/fuzz_entry.h"
#include "graphics/ModuleResource.h"
#include "graphics/PngPack.h"

namespace {
using fuzzentry::check;

constexpr uint16_t kPackId = 1;
}  // namespace

static void runOne(const uint8_t* data, size_t size) {
  if (size < 1) return;
  std::string resource(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) resource = sealPackBody(resource);

  std::string body;
  std::vector<PackEntry> directory;
  // A pack that does not unpack ends the launcher at start (exit code 1); nothing more to read.
  if (!unpackPack(resource, body, directory)) return;
  check(!directory.empty() && directory.back().Offset == 0);
  for (const PackEntry& e : directory)
    check(e.Offset >= 0 && int64_t(e.Offset) < int64_t(body.size()));

  res::setTestResource(kPackId, resource);
  TPngPack pack(kPackId);
  check(pack.Directory().size() == directory.size());
  for (const PackEntry& e : directory) {
    TPngImage img;
    try {
      pack.GetImage(e.Id, img);
    } catch (const Exception&) {
      // Not a PNG at that offset: the decoder's exception reaches the window.
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
