#pragma once
// Planning the requests of the bulk fetch: which entries share a batch and how requests are spelt.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Units/file_utils.h"
#include "listformat/ListFormat.h"

// The index of the last entry of the batch that starts at first (an index of the list). A batch
// closes once its sizes sum past batchSizeLimit, at the
// last entry, or before its names would pass what the server accepts in one request.
size_t batchEnd(const std::vector<File>& list, size_t first,
                const listformat::BatchCaps& caps = {});

// Every batch from first to the list's end, as inclusive index ranges.
std::vector<std::pair<size_t, size_t>> planBatches(const std::vector<File>& list, size_t first,
                                                   const listformat::BatchCaps& caps = {});

// The names of a batch: each path with its backslashes and ".bz2", separated by "*".
std::string batchNames(const std::vector<File>& list, size_t first, size_t last);

// The POST body for those names: "files=" + the percent-encoded bzip2 compression of them.
std::string batchBody(const std::string& names);

// The address of a single large entry: folders separated by "/", everything else percent-encoded.
std::string singleFileAddress(const std::string& baseUrl, const std::string& path);

// A server's "Missing..." reply reduced to the name it reports; other texts unchanged.
std::string trimMissingReply(const std::string& text);
