// Whether the operating system asks applications for a dark look: true or false when it says, none when
// it cannot be told. Qt 6.4 has no colour-scheme interface, so each platform reads its own setting.
#pragma once

#include <functional>
#include <optional>

class QObject;

namespace vesk::theme {

std::optional<bool> systemPrefersDark();

// Calls `changed` whenever the system announces that its light or dark preference may have changed in a
// way that Qt does not raise as a theme change of its own; the watch ends when `owner` is destroyed.
// `changed` is called from inside the window procedure: it should only queue work for later.
void watchSchemeNotices(QObject& owner, std::function<void()> changed);

} // namespace vesk::theme
