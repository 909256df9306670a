/*
 * Watches and paints the screen of a private Xvfb server for the session tests. The Impl holds an
 * Xvfb made as 320 by 240 and one display connection to it. The constructor points DISPLAY at that
 * server, so windows opened by the code under test appear there. Every size query, fill, pointer
 * read and key read goes through that one connection, which the destructor closes. Fills draw
 * straight onto the root window, and pointer and key state are read from the server itself.
 */
#include "../screen_observer.h"

#include "xvfb.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vesk::test {

struct ScreenObserver::Impl {
    Xvfb xvfb{320, 240};
    Display* d = nullptr;
};

ScreenObserver::ScreenObserver() : _impl(std::make_unique<Impl>()) {
    ::setenv("DISPLAY", _impl->xvfb.display().c_str(), 1);
    _impl->d = XOpenDisplay(_impl->xvfb.display().c_str());
    if (!_impl->d) throw std::runtime_error("cannot open " + _impl->xvfb.display());
}

ScreenObserver::~ScreenObserver() {
    XCloseDisplay(_impl->d);
}

int ScreenObserver::width() const {
    return DisplayWidth(_impl->d, DefaultScreen(_impl->d));
}

int ScreenObserver::height() const {
    return DisplayHeight(_impl->d, DefaultScreen(_impl->d));
}

void ScreenObserver::fill(int x, int y, int w, int h, std::uint32_t rgb) {
    Display* d = _impl->d;
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, rgb); // a 24-bit TrueColor screen takes 0xRRGGBB as it is
    XFillRectangle(d, root, gc, x, y, unsigned(w), unsigned(h));
    XFreeGC(d, gc);
    // XSync waits until the server has handled the fill, so a capture taken right after it sees
    // the colour.
    XSync(d, False);
}

ScreenObserver::Pointer ScreenObserver::pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(_impl->d, DefaultRootWindow(_impl->d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    // Buttons 1, 2 and 3 are left, middle and right, in the order Pointer takes them.
    return {rx, ry, (mask & Button1Mask) != 0, (mask & Button2Mask) != 0, (mask & Button3Mask) != 0};
}

bool ScreenObserver::keyDown(char letter) {
    char keys[32];
    XQueryKeymap(_impl->d, keys);
    // Latin-1 letters are their own keysyms.
    const KeyCode code = XKeysymToKeycode(_impl->d, KeySym(static_cast<unsigned char>(letter)));
    // The keymap holds one bit per keycode, eight per byte: for example, keycode 38 is bit 38 % 8
    // = 6 of byte 38 / 8 = 4.
    return (keys[code / 8] >> (code % 8)) & 1;
}

bool ScreenObserver::anyKeyDown() {
    char keys[32];
    XQueryKeymap(_impl->d, keys);
    // Any set bit in the 256-bit map counts, whichever key it belongs to.
    for (char k : keys)
        if (k) return true;
    return false;
}

} // namespace vesk::test
