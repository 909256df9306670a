#include "text.h"

#include "unicode_table.h"

#include <algorithm>
#include <cstdint>

namespace vesk {
namespace {

bool in_table(const unicode::CodeRange* table, size_t size, char32_t cp) {
    const unicode::CodeRange* end = table + size;
    const auto* it =
        std::upper_bound(table, end, cp, [](char32_t c, const unicode::CodeRange& r) { return c < r.first; });
    return it != table && cp <= (it - 1)->last;
}

bool is_white_space(char32_t cp) {
    return in_table(unicode::kWhiteSpace, unicode::kWhiteSpaceSize, cp);
}

size_t sequence_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// The code point of the well-formed sequence at text[i]; `length` receives its length in bytes.
char32_t decode_at(std::string_view text, size_t i, size_t& length) {
    const auto lead = static_cast<uint8_t>(text[i]);
    length = std::min(sequence_length(lead), text.size() - i);
    if (length == 1) return lead;
    char32_t cp = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    return cp;
}

} // namespace

std::string quoted_for_message(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        const char32_t cp = decode_at(text, i, length);
        switch (cp) {
        case '\0':
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            if (in_table(unicode::kEscapedInMessages, unicode::kEscapedInMessagesSize, cp)) {
                std::string digits;
                for (char32_t v = cp; v != 0 || digits.empty(); v >>= 4)
                    digits.insert(digits.begin(), kHex[v & 0xF]);
                out += "\\u{" + digits + "}";
            } else {
                out.append(text.substr(i, length));
            }
        }
        i += length;
    }
    out += '"';
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80)
            --start;
        size_t length = 0;
        if (!is_white_space(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace vesk
