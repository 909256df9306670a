// The positioned reader of stored documents: reads one record from a JSON text by its description and
// names the first fault with " at line <l> column <c>".
#pragma once

#include "paths/record.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesk::store {

// Reads the text into `out`, which holds the record's defaults; members the text leaves out keep them.
// Returns the fault's description with its position, or nothing when the text is one well-formed
// document of the type, with nothing but blanks, tabs and line ends around it. After a fault `out` is
// partly filled and is to be thrown away.
std::optional<std::string> read_record_text(std::string_view text, const RecordType& type, void* out);

} // namespace vesk::store
