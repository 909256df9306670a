// Text helpers shared by the stored-document readers, the settings checks and the identity methods.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The text between double quotes as refusal messages show it: \" \\ \t \r \n \0 escaped, \u{<hex>} for
// other control characters, characters that do not print and combining marks, the rest as itself.
// Expects well-formed UTF-8.
std::string quoted_for_message(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

} // namespace vesk
