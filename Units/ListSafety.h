#pragma once
// Checks on the file list, which comes from outside: its signature and the paths it names.
#include <cstddef>
#include <string>

enum class SignatureCheck { Valid, Invalid, KeyMalformed };

inline constexpr size_t kSignatureBytes = 64;
// A list signed while the operator moves to a new key carries a signature for each key; more than
// a few is no rotation.
inline constexpr size_t kMaxListSignatures = 8;

// Verifies message under a public key given as 64 hex digits: signatures holds one or more raw
// 64-byte Ed25519 signatures one after the other, and one of them must be the key's.
SignatureCheck verifyListSignature(const std::string& publicKeyHex, const std::string& message,
                                   const std::string& signatures);
