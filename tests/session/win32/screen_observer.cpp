#include "../screen_observer.h"

#include "test_window.h"

#include <list>

namespace vesk::test {

struct ScreenObserver::Impl {
    std::list<ColourWindow> painted; // later ones on top
};

ScreenObserver::ScreenObserver() : _impl(std::make_unique<Impl>()) {}

ScreenObserver::~ScreenObserver() = default;

int ScreenObserver::width() const {
    return GetSystemMetrics(SM_CXSCREEN);
}

int ScreenObserver::height() const {
    return GetSystemMetrics(SM_CYSCREEN);
}

void ScreenObserver::fill(int x, int y, int w, int h, std::uint32_t rgb) {
    _impl->painted.emplace_back(RECT{x, y, x + w, y + h}, RGB(rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff));
}

namespace {

bool down(int vk) {
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

} // namespace

ScreenObserver::Pointer ScreenObserver::pointer() {
    POINT at{};
    GetCursorPos(&at);
    return {int(at.x), int(at.y), down(VK_LBUTTON), down(VK_MBUTTON), down(VK_RBUTTON)};
}

// Keys are read from the messages the painted windows received, not from the key state: when a window of
// wine's takes the X focus, wine sets its key state to the X server's, where an injected key is not down.
namespace {

bool lastWasDown(WPARAM vk) {
    const std::vector<KeyMessage>& messages = key_messages();
    for (auto m = messages.rbegin(); m != messages.rend(); ++m)
        if (m->code == vk && m->message != WM_CHAR) return m->message == WM_KEYDOWN;
    return false;
}

} // namespace

bool ScreenObserver::keyDown(char letter) {
    return lastWasDown(LOBYTE(VkKeyScanW(wchar_t(static_cast<unsigned char>(letter)))));
}

bool ScreenObserver::anyKeyDown() {
    for (const KeyMessage& m : key_messages())
        if (lastWasDown(m.code)) return true;
    return false;
}

} // namespace vesk::test
