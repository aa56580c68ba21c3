#pragma once
// Whether an executable carries an Authenticode signature (a certificate table in its PE header).
// Rewriting a resource breaks the signature, so the tools that do say so. Portable: the header is
// read as bytes.
#include <string>

// The certificate table's size from the first bytes of a PE file (DOS header, PE header and
// optional header); 0 when there is none or the bytes are no PE file.
unsigned long peCertificateBytes(const std::string& head);
// Whether the file at path is a signed PE file (false when it cannot be read).
bool isSignedExecutable(const std::string& path);
// What a tool says after it changed a file that was signed.
std::string signatureLostWarning(const std::string& path);
