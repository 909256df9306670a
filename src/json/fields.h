// Reading the members of the JSON maps that the broker, the relay and the native core answer, and of the
// settings document: one rule a function, each named for what the field must be. A member that is
// absent, null or of another type reads as none (or as the fallback given); a value that is not a map
// holds no members. Nothing here throws.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk::fields {

using Json = nlohmann::ordered_json;

// The member itself; null when the map is not a map or has no such key.
const Json* member(const Json& map, const char* key);

// "A text": the member when it is a JSON text, else none (or the fallback).
std::optional<QString> text(const Json& map, const char* key);
QString textOr(const Json& map, const char* key, const QString& fallback = {});
// "As text": a text as itself, a number or a boolean as its JSON text ("7", "true"); none for anything
// else (absent, null, a map or a list).
std::optional<QString> asText(const Json& map, const char* key);

// "A number taken as a whole number": its fraction dropped, held inside the range of a 64-bit integer;
// none for anything that is not a number.
std::optional<qint64> whole(const Json& value);
std::optional<qint64> whole(const Json& map, const char* key);
// The same held inside the range of an int.
std::optional<int> wholeInt(const Json& map, const char* key);
// "An integer": a JSON number without a fraction part (written without one), held inside the range of a
// 64-bit integer; none for a real number and for anything that is not a number.
std::optional<qint64> integer(const Json& map, const char* key);
// A TCP port: a whole number from 1 to 65535, else 0.
int port(const Json& map, const char* key);

// "Is the boolean true" and "is exactly false": a text "false", a 0 or an absent member is neither.
bool isTrue(const Json& map, const char* key);
bool isFalse(const Json& map, const char* key);

// The member when it is a map (a list), else an empty one.
Json object(const Json& map, const char* key);
Json list(const Json& map, const char* key);

// A JSON text from a QString.
inline Json jsonText(const QString& text) {
    return text.toStdString();
}

} // namespace vesk::fields
