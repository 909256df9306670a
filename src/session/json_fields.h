// Reading the fields of the broker's answers as the session road reads them: a missing field, or one of
// another type, reads as its fallback.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk::fields {

using Json = nlohmann::ordered_json;

// The member's text form: a text as itself, a number or a boolean as its JSON text; none when absent or
// null (objects and lists count as absent).
std::optional<QString> text(const Json& object, const char* key);
// A text member only; none otherwise.
std::optional<QString> string(const Json& object, const char* key);
// A number member with its fraction dropped; none when absent, not a number or beyond 2^53.
std::optional<qint64> whole(const Json& object, const char* key);
// The member when it is an object (a list), else an empty one.
Json object(const Json& object, const char* key);
Json list(const Json& object, const char* key);
// A TCP port: a whole number from 1 to 65535, else 0.
int port(const Json& object, const char* key);

} // namespace vesk::fields
