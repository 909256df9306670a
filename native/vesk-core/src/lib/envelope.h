// The reply envelope: compact JSON, keys in ascending byte order at every depth.
#pragma once

#include "call_error.h"

#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kEnvelopeFailed =
    R"({"ok":false,"error":"bad_json","message":"envelope failed"})";
inline constexpr std::string_view kNulInResult = R"({"ok":false,"error":"bad_json","message":"nul in result"})";

// {"data":<value>,"ok":true} or {"error":"<code>","message":"<message>","ok":false}; one of the two fixed
// fallback texts when the envelope cannot be written or would hold a zero byte.
std::string write_envelope(const Result<Json>& result);

// Compact JSON of a value: sorted keys, control characters escaped, everything else as itself.
std::string write_compact(const Json& value);

} // namespace vesk
