/*
 * Reads members of a broker's JSON answer with fallbacks: each reader goes through member, which
 * gives null for a non-object or a missing key, then accepts only the types it wants and otherwise
 * returns none, an empty container or 0.
 */
#include "session/json_fields.h"

#include <cmath>

namespace vesk::fields {

namespace {

// An array, text or null in place of the object behaves like an object without the key, so every
// reader below falls back instead of throwing.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::optional<QString> text(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (value->is_string()) return QString::fromStdString(value->get<std::string>());
    // dump gives the JSON text, so 8080 reads as "8080" and true as "true".
    if (value->is_number() || value->is_boolean()) return QString::fromStdString(value->dump());
    return std::nullopt;
}

std::optional<QString> string(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> whole(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    if (value->is_number_integer()) {
        // The unsigned value is checked before the signed conversion, so a huge unsigned never
        // reaches get<qint64>; 2^53 itself is accepted.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > (std::uint64_t(1) << 53))
            return std::nullopt;
        const qint64 n = value->get<qint64>();
        if (n > (qint64(1) << 53) || n < -(qint64(1) << 53)) return std::nullopt;
        return n;
    }
    // The fraction is dropped toward zero, so 7.9 gives 7 and -7.9 gives -7; NaN and infinities
    // are refused by isfinite.
    const double d = std::trunc(value->get<double>());
    if (!std::isfinite(d) || std::fabs(d) > double(qint64(1) << 53)) return std::nullopt;
    return qint64(d);
}

Json object(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_object() ? *value : Json::object();
}

Json list(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_array() ? *value : Json::array();
}

int port(const Json& object, const char* key) {
    // A missing or non-number member gives 0, and so do 0 and 70000; 8080.6 gives 8080 through
    // whole.
    const qint64 n = whole(object, key).value_or(0);
    return n >= 1 && n <= 65535 ? int(n) : 0;
}

} // namespace vesk::fields
