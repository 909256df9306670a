#include "params.h"

namespace vesk {
namespace {

bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > kMaxParamsDepth) return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

Json parse_params(std::string_view text) {
    // The parser would pass over a leading byte-order mark, which is not white space.
    if (text.starts_with("\xEF\xBB\xBF") || nests_too_deep(text)) return nullptr;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return nullptr;
    return value;
}

const Json* member(const Json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& params, std::string_view key) {
    const Json* v = member(params, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<int64_t> integer_member(const Json& params, std::string_view key) {
    const Json* v = member(params, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

bool true_member(const Json& params, std::string_view key) {
    const Json* v = member(params, key);
    return v && v->is_boolean() && v->get<bool>();
}

} // namespace vesk
