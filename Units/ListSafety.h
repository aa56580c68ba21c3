#pragma once
// Checks on the file list, which comes from outside: its signature and the paths it names.
#include <string>

enum class SignatureCheck { Valid, Invalid, KeyMalformed };

// Verifies a raw 64-byte Ed25519 signature of message under a public key given as 64 hex digits.
SignatureCheck verifyListSignature(const std::string& publicKeyHex, const std::string& message,
                                   const std::string& signature);
