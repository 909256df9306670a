#include "ui/system_scheme.h"

#include <QSettings>

namespace vesk::theme {

// The per-user value AppsUseLightTheme: 0 asks applications for their dark look.
std::optional<bool> systemPrefersDark() {
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant value = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (!value.isValid()) return std::nullopt;
    bool ok = false;
    const int light = value.toInt(&ok);
    if (!ok) return std::nullopt;
    return light == 0;
}

} // namespace vesk::theme
