// Loading and releasing the Windows backend, describing the virtual desktop, and the probe.
#include "capture/win32/win32_backend.h"
#include "platform/win32/wide.h"

#include <algorithm>

namespace vesk::capture {
namespace {

template <typename F> F proc(HMODULE library, const char* name) {
    // Through void(*)(), the one function type that converts to any other without a warning.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// Binds slots by name in the order asked, remembering the first name the library lacks.
class Binder {
public:
    explicit Binder(HMODULE library) : _library(library) {}

    template <typename F> void operator()(const char* name, F& slot) {
        if (_missing) return;
        slot = proc<F>(_library, name);
        if (!slot) _missing = name;
    }

    const char* missing() const { return _missing; }

private:
    HMODULE _library;
    const char* _missing = nullptr;
};

CallError not_exported(const char* name) {
    return {"no_library", std::string(name) + " is not exported by the Windows library that was loaded"};
}

} // namespace

DesktopRect virtual_desktop(const Backend& backend) {
    return {backend.GetSystemMetrics(SM_XVIRTUALSCREEN), backend.GetSystemMetrics(SM_YVIRTUALSCREEN),
            backend.GetSystemMetrics(SM_CXVIRTUALSCREEN), backend.GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

CallError no_desktop(const DesktopRect& r) {
    return {"no_desktop", "Windows reported a " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                              " desktop at " + std::to_string(r.x) + "," + std::to_string(r.y) +
                              ". A session with no window station - a service, or a disconnected remote "
                              "shell - has no screen to share."};
}

CallError windows_failure(std::string_view function, std::string_view text, DWORD code) {
    return {"capture_failed",
            std::string(function) + ": " + std::string(text) + " (error " + std::to_string(code) + ")"};
}

Result<HMODULE> load_system_library(const std::string& name) {
    const std::wstring wide = platform::widen(name);
    HMODULE library = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) library = LoadLibraryExW(wide.c_str(), nullptr, 0);
    if (!library) {
        const DWORD code = GetLastError(); // before the message's allocations
        return windows_failure("LoadLibraryExW", name + " could not be loaded", code);
    }
    return library;
}

Result<BackendHandle> load_backend_libraries(const std::string& gdi32_name, const std::string& user32_name) {
    auto gdi32 = load_system_library(gdi32_name);
    if (!gdi32) return std::move(gdi32).error();
    BackendHandle backend(new Backend{});
    backend->gdi32 = *gdi32;

    Binder gdi(backend->gdi32);
    gdi("CreateCompatibleDC", backend->CreateCompatibleDC);
    gdi("DeleteDC", backend->DeleteDC);
    gdi("CreateCompatibleBitmap", backend->CreateCompatibleBitmap);
    gdi("SelectObject", backend->SelectObject);
    gdi("DeleteObject", backend->DeleteObject);
    gdi("BitBlt", backend->BitBlt);
    gdi("GetDeviceCaps", backend->GetDeviceCaps);
    gdi("GetDIBits", backend->GetDIBits);
    if (gdi.missing()) return not_exported(gdi.missing()); // the handle frees gdi32

    auto user32 = load_system_library(user32_name);
    if (!user32) return std::move(user32).error();
    backend->user32 = *user32;

    Binder user(backend->user32);
    user("GetDC", backend->GetDC);
    user("ReleaseDC", backend->ReleaseDC);
    user("GetSystemMetrics", backend->GetSystemMetrics);
    if (user.missing()) return not_exported(user.missing()); // frees user32, then gdi32

    auto send_input = proc<SendInputFn>(backend->user32, "SendInput");
    backend->VkKeyScanExW = proc<decltype(backend->VkKeyScanExW)>(backend->user32, "VkKeyScanExW");
    backend->GetKeyboardLayout =
        proc<decltype(backend->GetKeyboardLayout)>(backend->user32, "GetKeyboardLayout");
    if (backend->VkKeyScanExW && backend->GetKeyboardLayout) backend->SendInput = send_input;
    backend->SystemParametersInfoW =
        proc<decltype(backend->SystemParametersInfoW)>(backend->user32, "SystemParametersInfoW");
    backend->ToUnicodeEx = proc<decltype(backend->ToUnicodeEx)>(backend->user32, "ToUnicodeEx");
    return backend;
}

Result<BackendHandle> load_backend(const std::optional<std::string>& display, uint64_t window) {
    if (display && !display->empty()) {
        return CallError{"not_supported", "Windows has one desktop, so there is no display name to select"};
    }
    if (window != 0) {
        return CallError{"window_not_supported",
                         "the Windows client shares the whole desktop rather than one window"};
    }
    return load_backend_libraries("gdi32.dll", "user32.dll");
}

void free_backend(Backend* backend) {
    if (!backend) return;
    // A held key's repeat calls user32's SendInput from the timer's thread: it ends before user32 goes.
    if (backend->repeat) backend->repeat->stop();
    if (backend->user32) FreeLibrary(backend->user32);
    if (backend->gdi32) FreeLibrary(backend->gdi32);
    delete backend;
}

Result<ScreenInfo> screen_info(Backend& backend) {
    const DesktopRect rect = virtual_desktop(backend);
    if (rect.width <= 0 || rect.height <= 0) return no_desktop(rect);
    HDC screen = backend.GetDC(nullptr);
    if (!screen) return windows_failure("GetDC", "this session has no screen device context", GetLastError());
    const int bits = backend.GetDeviceCaps(screen, BITSPIXEL);
    const int planes = backend.GetDeviceCaps(screen, PLANES);
    backend.ReleaseDC(nullptr, screen);

    ScreenInfo info;
    info.width = rect.width;
    info.height = rect.height;
    info.depth = std::max(bits, 0) * std::max(planes, 0);
    return info;
}

bool can_inject(const Backend& backend) {
    return backend.SendInput != nullptr;
}

std::string cannot_inject_reason(const Backend&) {
    return "user32 gave no SendInput, so the screen can be shown but not clicked";
}

// GDI tells nobody what was drawn: every grab copies the whole desktop.
Result<DamageLook> look_at_damage(Backend&) {
    return DamageLook{};
}

} // namespace vesk::capture
