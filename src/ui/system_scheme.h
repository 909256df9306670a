// Whether the operating system asks applications for a dark look: true or false when it says, none when
// it cannot be told. Qt 6.4 has no colour-scheme interface, so each platform reads its own setting.
#pragma once

#include <optional>

namespace vesk::theme {

std::optional<bool> systemPrefersDark();

} // namespace vesk::theme
