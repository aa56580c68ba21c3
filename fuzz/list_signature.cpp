// The list's signature check. Input: a flags byte (bit 0: the key text follows, 64 bytes; else the
// seed corpus's public key is used, so mutated signatures and lists meet a real key), the
// signature's length in one byte, the signature, then the list.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "Units/ListSafety.h"
#include "fuzz/fuzz_entry.h"

namespace {
// The public key of fuzz/corpus/list_signature's seeds (fuzz/make-corpus.sh prints it).
constexpr const char* kSeedKey = "c1c044518311d8d2cc04f624cb5a630dcdcf1ee9596f4b989078c94c82b74c30";

std::string take(std::string_view& in, size_t n) {
  n = std::min(n, in.size());
  std::string out(in.substr(0, n));
  in.remove_prefix(n);
  return out;
}
}  // namespace

static void runOne(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.size() < 2) return;
  const bool ownKey = in[0] & 1;
  in.remove_prefix(1);
  const std::string key = ownKey ? take(in, 64) : kSeedKey;
  const size_t signatureSize = in.empty() ? 0 : static_cast<uint8_t>(take(in, 1)[0]);
  const std::string signature = take(in, signatureSize);
  (void)verifyListSignature(key, std::string(in), signature);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzentry::guarded([&] { runOne(data, size); });
}
