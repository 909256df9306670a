// Reading the params text of a call and the members of a params object.
#pragma once

#include "call_error.h"

#include <optional>
#include <string_view>

namespace vesk {

// Deepest nesting of arrays and objects a params text may have.
inline constexpr int kMaxParamsDepth = 127;

// Parses already decoded UTF-8 as one JSON value with white space around it. Text that does not parse,
// has anything after the value or nests deeper than kMaxParamsDepth gives null. A repeated key keeps
// its last value.
Json parse_params(std::string_view text);

// Members read by name; params that are not an object, or a missing member, read as absent.
const Json* member(const Json& params, std::string_view key);

// A member that is a text; absent for any other type.
std::optional<std::string> text_member(const Json& params, std::string_view key);

// A member that is an integer (a number without fraction or exponent in the text); absent otherwise.
// Integers beyond the 64-bit range read as absent.
std::optional<int64_t> integer_member(const Json& params, std::string_view key);

// True only for the JSON value true.
bool true_member(const Json& params, std::string_view key);

} // namespace vesk
