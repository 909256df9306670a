#include "ui/system_scheme.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>
#include <QStandardPaths>

namespace vesk::theme {

namespace {

// GTK_THEME names a theme and, after a colon, its variant ("Adwaita:dark").
std::optional<bool> fromGtkThemeVariable() {
    const QString theme = qEnvironmentVariable("GTK_THEME");
    if (theme.isEmpty()) return std::nullopt;
    return theme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive);
}

// gtk-application-prefer-dark-theme in the user's GTK settings, GTK 4's first.
std::optional<bool> fromGtkSettings() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
        const QString file = config + u'/' + QLatin1String(version) + QLatin1String("/settings.ini");
        if (!QFile::exists(file)) continue;
        const QSettings settings(file, QSettings::IniFormat);
        const QVariant value = settings.value(QStringLiteral("Settings/gtk-application-prefer-dark-theme"));
        if (!value.isValid()) continue;
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("1") || text == QLatin1String("true");
    }
    return std::nullopt;
}

// The platform theme's own palette, as long as nobody has replaced the application's palette yet.
std::optional<bool> fromPlatformPalette() {
    static const std::optional<bool> first = []() -> std::optional<bool> {
        if (!QGuiApplication::instance()) return std::nullopt;
        return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    }();
    return first;
}

} // namespace

std::optional<bool> systemPrefersDark() {
    if (auto dark = fromGtkThemeVariable()) return dark;
    if (auto dark = fromGtkSettings()) return dark;
    return fromPlatformPalette();
}

// Here the platform theme raises Qt's own theme change for what it notices; there is nothing more to hear.
void watchSchemeNotices(QObject&, std::function<void()>) {}

} // namespace vesk::theme
