// Reading the string-keyed maps of JSON values that the core and the server answer: an absent or
// ill-typed value falls back to its default instead of failing.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk::state {

using Json = nlohmann::ordered_json;

// The member when the value is a map and the member is a text.
std::optional<QString> textOf(const Json& map, const char* key);
// The member's text, or "" when it is not a text.
QString textOr(const Json& map, const char* key, const QString& fallback = {});
// The member when it is a map, else {}.
Json mapOf(const Json& map, const char* key);
// The member is the boolean true.
bool isTrue(const Json& map, const char* key);
// A number taken as a whole number (the fraction dropped, held inside the range of a 64-bit integer);
// none for anything that is not a number.
std::optional<qint64> wholeNumber(const Json& value);
std::optional<qint64> wholeNumberOf(const Json& map, const char* key);
// A JSON text from a QString.
inline Json jsonText(const QString& text) {
    return text.toStdString();
}

} // namespace vesk::state
