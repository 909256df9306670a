/*
 * A base class for top-level Win32 windows. It registers one shared window class on first use,
 * creates a window whose position and size are scaled by the DPI of the nearest monitor, and
 * routes each message through the object pointer stored at WM_NCCREATE to the virtual
 * HandleMessage. A child content window is kept filling the client area and gets the focus on
 * activation. The title bar follows the user's app theme, and the class is unregistered once no
 * Win32Window object is alive.
 */
#include "win32_window.h"

#include "engine/embedding.h"
#include "resources/resource.h"

#include <cwchar>
#include <dwmapi.h>
#include <iterator>

namespace {

// Older SDK headers do not name it.
constexpr DWORD kUseImmersiveDarkMode = 20;
// The colourisation notice, answered below by applying the title bar theme again.
constexpr UINT kColorizationColorChanged = 0x0320;
// The area that WM_SETTINGCHANGE names when the user switches the app theme.
constexpr wchar_t kColourSetArea[] = L"ImmersiveColorSet";

constexpr wchar_t kClassName[] = L"VeskDuvodazRunnerWindow";
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";

// Counts Win32Window objects, not windows: the constructor adds one and the destructor takes one
// away.
int liveWindows = 0;

// Scales the non-client area with the DPI where the system offers it (Windows 10 1607 and later).
void EnableNonClientScaling(HWND window) {
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (!user32) return;
    using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
        reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    // A system without the function leaves the window unscaled.
    if (enable) enable(window);
    FreeLibrary(user32);
}

int Scale(unsigned int value, double scale) {
    // Truncates: at 120 DPI the scale is 1.25, so 10 becomes 12 and 1280 becomes 1600.
    return static_cast<int>(value * scale);
}

bool IsAppThemeNotice(LPARAM lparam) {
    // The length includes the terminating null, so only the exact area name matches, never a
    // longer name that starts with it.
    return lparam && std::wcsncmp(reinterpret_cast<const wchar_t*>(lparam), kColourSetArea,
                                  std::size(kColourSetArea)) == 0;
}

} // namespace

int LiveWindowCount() {
    return liveWindows;
}

WindowClassRegistry& WindowClassRegistry::Instance() {
    static WindowClassRegistry registry;
    return registry;
}

const wchar_t* WindowClassRegistry::ClassName() {
    // Registers once, until Unregister clears the flag.
    if (!_registered) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = Win32Window::WindowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kClassName;
        RegisterClassW(&windowClass);
        _registered = true;
    }
    return kClassName;
}

void WindowClassRegistry::Unregister() {
    UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
    _registered = false;
}

void ApplyTitleBarTheme(HWND window) {
    DWORD light = 1;
    DWORD size = sizeof(light);
    // When the value cannot be read, the title bar is left as it is.
    const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, RRF_RT_REG_DWORD,
                                      nullptr, &light, &size);
    if (read != ERROR_SUCCESS) return;
    const BOOL dark = light == 0;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark));
}

Win32Window::Win32Window() {
    ++liveWindows;
}

Win32Window::~Win32Window() {
    // Decremented before DestroyTopLevel, so when the last object is destroyed the count is zero
    // there and the class is unregistered.
    --liveWindows;
    DestroyTopLevel();
}

bool Win32Window::CreateTopLevel(const std::wstring& title, const Point& origin, const Size& size) {
    // Destroys any earlier window first, so each object holds one window at most.
    DestroyTopLevel();
    const wchar_t* className = WindowClassRegistry::Instance().ClassName();

    const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
    HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
    // The nearest monitor's scale is used for the origin and the size alike: at 144 DPI the scale
    // is 1.5, so the origin (10, 10) and the size 1280 × 720 become (15, 15) and 1920 × 1080.
    const double scale = vesk::engine::monitorDpi(monitor) / 96.0;

    HWND window = CreateWindowExW(0, className, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
                                  Scale(origin.y, scale), Scale(size.width, scale), Scale(size.height, scale),
                                  nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window) return false;
    ApplyTitleBarTheme(window);
    // The result is the subclass's OnCreate; by then _window has been set during WM_NCCREATE.
    return OnCreate();
}

void Win32Window::SetExitOnClose(bool exitOnClose) {
    _exitOnClose = exitOnClose;
}

void Win32Window::MakeVisible() {
    ShowWindow(_window, SW_SHOWNORMAL);
}

RECT Win32Window::ClientRectangle() const {
    RECT rectangle{};
    GetClientRect(_window, &rectangle);
    return rectangle;
}

void Win32Window::EmbedChildView(HWND child) {
    _childContent = child;
    // Reparents the child, makes it fill the client area and gives it the focus; later WM_SIZE
    // messages keep it filling that area.
    SetParent(child, _window);
    const RECT frame = ClientRectangle();
    MoveWindow(child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(child);
}

void Win32Window::DestroyTopLevel() {
    // Runs before the window is destroyed, and may run more than once for one object (on
    // WM_DESTROY and again from the destructor), so an override must allow repeated calls.
    OnWindowDestroyed();
    // The content goes with the window; its handle must not outlive it.
    _childContent = nullptr;
    if (_window) {
        DestroyWindow(_window);
        _window = nullptr;
    }
    // While any object lives, as during a WM_DESTROY, the class stays registered.
    if (liveWindows == 0) WindowClassRegistry::Instance().Unregister();
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) noexcept {
    // WM_NCCREATE carries the object pointer passed to CreateWindowExW; until it is stored,
    // messages go to DefWindowProcW below.
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        EnableNonClientScaling(window);
        // Set before CreateWindowExW returns, so HandleMessage sees the handle for WM_CREATE and
        // what follows.
        self->_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->HandleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    switch (message) {
    case WM_DESTROY:
        // Cleared first, so DestroyTopLevel does not call DestroyWindow on a window that is
        // already being destroyed.
        _window = nullptr;
        DestroyTopLevel();
        // The posted quit ends the message loop in wWinMain.
        if (_exitOnClose) PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // The new rectangle that the system suggests for the new DPI.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (_childContent) {
            const RECT frame = ClientRectangle();
            MoveWindow(_childContent, frame.left, frame.top, frame.right - frame.left,
                       frame.bottom - frame.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (_childContent) SetFocus(_childContent);
        return 0;
    case kColorizationColorChanged:
        ApplyTitleBarTheme(window);
        return 0;
    case WM_SETTINGCHANGE:
        // A switch of the app theme is announced with this notice, whether or not the colourisation
        // notice follows; the default handling goes on as for any other setting.
        if (IsAppThemeNotice(lparam)) ApplyTitleBarTheme(window);
        // Falls through to the default handling.
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::OnCreate() {
    // The base window accepts its creation as it is.
    return true;
}

void Win32Window::OnWindowDestroyed() {}
