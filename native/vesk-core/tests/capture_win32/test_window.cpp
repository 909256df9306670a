#include "test_window.h"

#include <thread>

namespace vesk::test {
namespace {

constexpr wchar_t kClassName[] = L"VeskCaptureTestWindow";

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR)
        key_messages().push_back({message, w});
    return DefWindowProcW(window, message, w, l);
}

} // namespace

ColourWindow::ColourWindow(RECT area, COLORREF colour) : _brush(CreateSolidBrush(colour)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassW(&wc); // a second registration fails harmlessly
    _window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"capture test", WS_POPUP,
                              area.left, area.top, area.right - area.left, area.bottom - area.top, nullptr,
                              nullptr, wc.hInstance, nullptr);
    SetClassLongPtrW(_window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(_brush));
    ShowWindow(_window, SW_SHOWNORMAL);
    UpdateWindow(_window);
    pump_messages();
}

ColourWindow::~ColourWindow() {
    if (_window) DestroyWindow(_window);
    pump_messages();
    if (_brush) DeleteObject(_brush);
}

void PrintTo(const KeyMessage& m, std::ostream* out) {
    const char* name = m.message == WM_KEYDOWN ? "down" : m.message == WM_KEYUP ? "up" : "char";
    *out << name << " 0x" << std::hex << m.code << std::dec;
}

std::vector<KeyMessage>& key_messages() {
    static std::vector<KeyMessage> messages;
    return messages;
}

void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        pump_messages();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool modifiers_up() {
    for (int vk : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN}) {
        if (GetAsyncKeyState(vk) & 0x8000) return false;
    }
    return true;
}

} // namespace vesk::test
