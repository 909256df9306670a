// The one way the core reads and writes a JSON document: a read that tells a missing file from a
// broken one, and a write that replaces the file in one step.
#pragma once

#include "call_error.h"
#include "paths/record.h"
#include "platform/os.h"

#include <optional>
#include <string>

namespace vesk::store {

// ".<file name>.<new UUID>.tmp" in the folder of the path.
std::string temp_path_for(const std::string& path);

// Reads the document at the path into `out` (which holds the defaults). False when the file, or a folder
// on its path, does not exist; "io" when it cannot be read or is not UTF-8; "store_corrupt" when it does
// not decode.
Result<bool> read_document(const std::string& path, const RecordType& type, void* out);

// Creates the missing folders, writes the pretty text and a line feed to a temporary file beside the
// target, flushes it and renames it over the target. On a failure the target is unchanged.
Status write_document(const std::string& path, const RecordType& type, const void* document,
                      platform::Access access);

// The typed forms: one instance for each document type.
template <typename T> Result<std::optional<T>> read_json(const std::string& path) {
    T document{};
    Result<bool> found = read_document(path, T::record_type(), &document);
    if (!found) return std::move(found).error();
    if (!*found) return std::optional<T>();
    return std::optional<T>(std::move(document));
}

template <typename T> Status write_json(const std::string& path, const T& document, platform::Access access) {
    return write_document(path, T::record_type(), &document, access);
}

} // namespace vesk::store
