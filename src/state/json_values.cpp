/*
 * Implements the tolerant readers declared in json_values.h. Every per-key reader goes through
 * memberOf, which gives null for a value that is not a map or a key that is absent. Each reader
 * then checks the member's type and returns its fallback when the type differs. wholeNumber brings
 * integer and floating values into qint64, holding them at the ends of its range.
 */
#include "state/json_values.h"

#include <cmath>

namespace vesk::state {

namespace {

const Json* memberOf(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

} // namespace

std::optional<QString> textOf(const Json& map, const char* key) {
    const Json* value = memberOf(map, key);
    if (!value || !value->is_string()) return std::nullopt;
    // The std::string is read as UTF-8 by fromStdString.
    return QString::fromStdString(value->get_ref<const std::string&>());
}

QString textOr(const Json& map, const char* key, const QString& fallback) {
    return textOf(map, key).value_or(fallback);
}

Json mapOf(const Json& map, const char* key) {
    const Json* value = memberOf(map, key);
    return value && value->is_object() ? *value : Json::object();
}

bool isTrue(const Json& map, const char* key) {
    const Json* value = memberOf(map, key);
    // Only the boolean true counts; 1 or "true" give false.
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<qint64> wholeNumber(const Json& value) {
    if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX, such as 18446744073709551615, is held at INT64_MAX.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return INT64_MAX;
        return value.get<qint64>();
    }
    if (!value.is_number_float()) return std::nullopt;
    // Truncation goes toward zero, so -2.7 gives -2 and 2.7 gives 2.
    const double number = std::trunc(value.get<double>());
    if (std::isnan(number)) return std::nullopt;
    // 2^63 is the first double past the range.
    if (number >= 9223372036854775808.0) return INT64_MAX;
    // -2^63 is exactly INT64_MIN, so holding it there loses nothing.
    if (number <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<qint64>(number);
}

std::optional<qint64> wholeNumberOf(const Json& map, const char* key) {
    const Json* value = memberOf(map, key);
    return value ? wholeNumber(*value) : std::nullopt;
}

} // namespace vesk::state
