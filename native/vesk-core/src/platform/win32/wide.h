// UTF-8 and UTF-16 conversions for the Windows APIs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

// UTF-8 (already well-formed) to UTF-16.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; nullopt when the text holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view utf16);

} // namespace vesk::platform
