// Reads a record from a JSON value that was parsed before it got here (a call's params): the rules of
// the text reader, without positions, with each key once and taken in ascending byte order.
#pragma once

#include "call_error.h"
#include "paths/record.h"

#include <optional>
#include <string>

namespace vesk::store {

// Reads the value into `out`, which holds the record's defaults. Returns the fault's description, or
// nothing. After a fault `out` is partly filled and is to be thrown away.
std::optional<std::string> read_record_value(const Json& value, const RecordType& type, void* out);

} // namespace vesk::store
