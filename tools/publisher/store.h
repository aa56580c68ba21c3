#pragma once
// How the publisher writes a file of the chunk store: first to a temporary beside its place, then
// renamed, so that no reader ever sees a part of one. A run that stops in between leaves the
// temporary behind; pruning recognises and removes it.
#include <cstddef>
#include <string>

#include "tools/publisher/files.h"

namespace publisher {

// "<place>.tmp<worker>": each worker has its own, so two never write one temporary.
fs::path storeTemporary(const fs::path& place, unsigned worker);
// The place a temporary of storeTemporary's form stands for; empty for any other name.
fs::path placeOfTemporary(const fs::path& temporary);

// Writes n bytes to tmp, creating its folder. On failure tmp is gone again and error says why.
bool writeTemporary(const fs::path& tmp, const void* data, size_t n, std::string& error);

}  // namespace publisher
