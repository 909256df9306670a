// Decoding of outside bytes as UTF-8, with U+FFFD in place of every maximal ill-formed subpart.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Returns the bytes as well-formed UTF-8: each maximal subpart of an ill-formed sequence becomes one
// U+FFFD, the substitution the Unicode standard recommends.
std::string decode_utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no surrogates, nothing above U+10FFFF, shortest forms).
bool is_valid_utf8(std::string_view bytes);

} // namespace vesk
