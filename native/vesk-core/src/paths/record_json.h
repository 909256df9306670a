// A record as a JSON value (for replies) and as the stored text of a document.
#pragma once

#include "call_error.h"
#include "paths/record.h"

#include <string>

namespace vesk::store {

// The members and values of the record; sections as nested objects, lists as arrays of strings.
Json record_to_json(const RecordType& type, const void* record);

// The pretty form: two spaces a level, members in declared order, no line feed after the closing brace.
std::string record_to_text(const RecordType& type, const void* record);

} // namespace vesk::store
