#include "utf8.h"

#include <cstdint>

namespace vesk {
namespace {

// Length of the well-formed sequence that starts at bytes[i], or 0 with `consumed` set to the length of
// the maximal ill-formed subpart (at least 1) when none starts there.
size_t well_formed_length(std::string_view bytes, size_t i, size_t& consumed) {
    const auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    const uint8_t lead = at(i);
    if (lead < 0x80) return 1;

    size_t need;
    uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }

    size_t k = 1;
    for (; k < need; ++k) {
        if (i + k >= bytes.size()) break;
        const uint8_t b = at(i + k);
        const uint8_t min = k == 1 ? lo : 0x80;
        const uint8_t max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) break;
    }
    if (k == need) return need;
    consumed = k;
    return 0;
}

} // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t consumed = 0;
        const size_t n = well_formed_length(bytes, i, consumed);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += consumed;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t consumed = 0;
        const size_t n = well_formed_length(bytes, i, consumed);
        if (!n) return false;
        i += n;
    }
    return true;
}

} // namespace vesk
