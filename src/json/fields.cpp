#include "json/fields.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk::fields {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// An integer of either signedness, the unsigned ones above the range held at its top.
qint64 heldInteger(const Json& value) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(kMax)) return kMax;
    return value.get<qint64>();
}

} // namespace

const Json* member(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

std::optional<QString> text(const Json& map, const char* key) {
    const Json* value = member(map, key);
    if (!value || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

QString textOr(const Json& map, const char* key, const QString& fallback) {
    return text(map, key).value_or(fallback);
}

std::optional<QString> asText(const Json& map, const char* key) {
    const Json* value = member(map, key);
    if (!value) return std::nullopt;
    if (value->is_string()) return QString::fromStdString(value->get_ref<const std::string&>());
    if (value->is_number() || value->is_boolean()) return QString::fromStdString(value->dump());
    return std::nullopt;
}

std::optional<qint64> whole(const Json& value) {
    if (value.is_number_integer()) return heldInteger(value);
    if (!value.is_number_float()) return std::nullopt;
    const double number = std::trunc(value.get<double>());
    if (std::isnan(number)) return std::nullopt;
    // 2^63 is the first double past the range.
    if (number >= 9223372036854775808.0) return kMax;
    if (number <= -9223372036854775808.0) return kMin;
    return static_cast<qint64>(number);
}

std::optional<qint64> whole(const Json& map, const char* key) {
    const Json* value = member(map, key);
    return value ? whole(*value) : std::nullopt;
}

std::optional<int> wholeInt(const Json& map, const char* key) {
    const std::optional<qint64> number = whole(map, key);
    if (!number) return std::nullopt;
    return int(std::clamp<qint64>(*number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<qint64> integer(const Json& map, const char* key) {
    const Json* value = member(map, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    return heldInteger(*value);
}

int port(const Json& map, const char* key) {
    const qint64 n = whole(map, key).value_or(0);
    return n >= 1 && n <= 65535 ? int(n) : 0;
}

bool isTrue(const Json& map, const char* key) {
    const Json* value = member(map, key);
    return value && value->is_boolean() && value->get<bool>();
}

bool isFalse(const Json& map, const char* key) {
    const Json* value = member(map, key);
    return value && value->is_boolean() && !value->get<bool>();
}

Json object(const Json& map, const char* key) {
    const Json* value = member(map, key);
    return value && value->is_object() ? *value : Json::object();
}

Json list(const Json& map, const char* key) {
    const Json* value = member(map, key);
    return value && value->is_array() ? *value : Json::array();
}

} // namespace vesk::fields
