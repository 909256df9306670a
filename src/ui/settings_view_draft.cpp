// Reading and writing one setting of the editor's draft, and the map that a save hands over.
#include "ui/settings_view_internal.h"

#include "json/fields.h"
#include <limits>

namespace vesk::settings_view {

namespace {

// A number setting of the table has that key, in whichever section.
bool isNumberKey(const std::string& key) {
    // This scans the whole table on every call and ignores the section, so a key that is a number
    // setting in any section counts as one in every section.
    const QString name = QString::fromStdString(key);
    for (const Group& group : groups())
        for (const Spec& spec : group.specs)
            if (spec.number && spec.key == name) return true;
    return false;
}

int digitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

} // namespace

// An empty section reads the key at the draft's top level. When either lookup yields no member,
// the result is JSON null.
Json valueIn(const Json& draft, const Spec& spec) {
    const Json* holder =
        spec.section.isEmpty() ? &draft : fields::member(draft, spec.section.toStdString().c_str());
    const Json* value = holder ? fields::member(*holder, spec.key.toStdString().c_str()) : nullptr;
    return value ? *value : Json(nullptr);
}

Json withSetting(Json draft, const Spec& spec, Json value) {
    // A draft that is not an object, null included, is replaced by an empty object before the key
    // is written.
    if (!draft.is_object()) draft = Json::object();
    if (spec.section.isEmpty()) {
        draft[spec.key.toStdString()] = std::move(value);
        return draft;
    }
    const std::string section = spec.section.toStdString();
    // The section is copied out, changed and stored back whole under its name.
    Json map = fields::object(draft, section.c_str());
    map[spec.key.toStdString()] = std::move(value);
    draft[section] = std::move(map);
    return draft;
}

std::optional<qint64> wholeNumberIn(QStringView text) {
    const QStringView t = text.trimmed();
    qsizetype at = 0;
    int base = 10;
    bool negative = false;
    // Only a lower-case 0x prefix selects hex, and it takes no sign. For example, "-0x10" fails at
    // the 'x', and "0X1" fails at the 'X'.
    if (t.startsWith(u"0x")) {
        base = 16;
        at = 2;
    } else if (t.startsWith(u'+') || t.startsWith(u'-')) {
        negative = t.front() == u'-';
        at = 1;
    }
    // Empty text, a bare sign or a bare prefix is not a number.
    if (at == t.size()) return std::nullopt;
    // The magnitude may reach 2^63 for the smallest negative number.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (; at < t.size(); ++at) {
        const int digit = digitValue(t[at], base);
        if (digit < 0) return std::nullopt;
        // This checks before multiplying that magnitude × base + digit stays within limit. For
        // "-9223372036854775808" the limit is 2^63, and the last digit lands exactly on it.
        if (magnitude > (limit - quint64(digit)) / quint64(base)) return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    if (!negative) return qint64(magnitude);
    // 2^63 cannot be negated as a qint64, so that one magnitude maps straight to the minimum.
    return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
}

Json numericAware(const Json& draft) {
    if (!draft.is_object()) return draft;
    Json map = Json::object();
    for (const auto& [name, value] : draft.items()) {
        if (!value.is_object()) {
            map[name] = value;
            continue;
        }
        Json section = Json::object();
        for (const auto& [key, member] : value.items()) {
            std::optional<qint64> number;
            // Only string members inside a section whose key is a number setting are parsed. Text
            // that fails to parse stays the string as typed, and top-level values are copied
            // unchanged.
            if (member.is_string() && isNumberKey(key))
                number = wholeNumberIn(QString::fromStdString(member.get<std::string>()));
            section[key] = number ? Json(*number) : member;
        }
        map[name] = std::move(section);
    }
    return map;
}

} // namespace vesk::settings_view
