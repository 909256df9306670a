#include "ui/system_scheme.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QSettings>
#include <cwchar>
#include <iterator>
#include <windows.h>

namespace vesk::theme {

namespace {

// Windows announces a switch of the app theme with this area name in WM_SETTINGCHANGE. Qt 6.4 turns that
// into a theme change only when its dark-mode option is on, which would also give its own widgets
// Windows' dark palette, so the notice is picked up here.
constexpr wchar_t kColourSetArea[] = L"ImmersiveColorSet";

class SettingChangeWatch : public QObject, public QAbstractNativeEventFilter {
public:
    SettingChangeWatch(QObject& owner, std::function<void()> changed)
        : QObject(&owner), _changed(std::move(changed)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // Every message reaches a window's procedure ("generic"); a posted one is also shown to the filter
        // by Qt's own loop first ("dispatcher"), which is left out so that it counts once.
        if (type != "windows_generic_MSG") return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_SETTINGCHANGE || !msg->lParam) return false;
        const auto* area = reinterpret_cast<const wchar_t*>(msg->lParam);
        if (std::wcsncmp(area, kColourSetArea, std::size(kColourSetArea)) == 0) _changed();
        return false;
    }

private:
    std::function<void()> _changed;
};

} // namespace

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

void watchSchemeNotices(QObject& owner, std::function<void()> changed) {
    if (QCoreApplication::instance()) new SettingChangeWatch(owner, std::move(changed));
}

} // namespace vesk::theme
