// app_theme get | light | dark | clear: reads or switches the user's app theme (the value
// AppsUseLightTheme), and after a switch tells every top-level window, as Windows does when the user
// switches it in the settings. "get" exits with 0 for dark, 1 for light and 3 when the value is not set;
// a switch exits with 0, or 1 when the registry refused it.
#include <string_view>
#include <windows.h>

namespace {

constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightTheme[] = L"AppsUseLightTheme";

int get() {
    DWORD light = 0;
    DWORD size = sizeof(light);
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalize, kLightTheme, RRF_RT_REG_DWORD, nullptr, &light,
                     &size) != ERROR_SUCCESS)
        return 3;
    return light == 0 ? 0 : 1;
}

void announce() {
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 64;
    const std::wstring_view command = argv[1];
    if (command == L"get") return get();
    LSTATUS written = ERROR_SUCCESS;
    if (command == L"light" || command == L"dark") {
        const DWORD light = command == L"light" ? 1 : 0;
        written =
            RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, kLightTheme, REG_DWORD, &light, sizeof(light));
    } else if (command == L"clear") {
        written = RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, kLightTheme);
        if (written == ERROR_FILE_NOT_FOUND) written = ERROR_SUCCESS;
    } else {
        return 64;
    }
    if (written != ERROR_SUCCESS) return 1;
    announce();
    return 0;
}
