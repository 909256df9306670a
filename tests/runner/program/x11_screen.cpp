/*
 * Looks through an X display's top-level windows for a viewable one with a given title, and copies
 * the screen's pixels from the root window. The constructor opens the display named by the
 * environment and installs a process-wide error handler, so a request on a window that has gone
 * away returns failure instead of ending the program. viewableWindow walks the root's direct
 * children and reports a match's rectangle in root coordinates. grab clips a rectangle to the
 * screen and copies it into a QImage. Both methods use the display without a null check, so isOpen
 * must be true before either is called.
 */
#include "x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace runner_test {

namespace {

// Prefers the UTF-8 _NET_WM_NAME property, reading up to 1024 32-bit units of it. When that is
// absent or empty, it falls back to the legacy window name in the locale's encoding. A window with
// neither gives an empty string.
QString titleOf(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
        XFree(data);
    }
    if (!title.isEmpty()) return title;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = QString::fromLocal8Bit(name);
        XFree(name);
    }
    return title;
}

// A window may go away between the listing of the windows and a look at one of them; Xlib's own handler
// would end the test program for that. The call that failed answers its failure instead.
int ignoreVanishedWindows(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

X11Screen::X11Screen() : _display(XOpenDisplay(nullptr)) {
    XSetErrorHandler(ignoreVanishedWindows);
}

X11Screen::~X11Screen() {
    if (_display) XCloseDisplay(_display);
}

std::optional<QRect> X11Screen::viewableWindow(const QString& title) const {
    const Window root = DefaultRootWindow(_display);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(_display, root, &rootReturn, &parent, &children, &count)) return std::nullopt;
    std::optional<QRect> found;
    // Only direct children of the root are checked, and the loop stops at the first viewable
    // window whose title matches exactly.
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(_display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (titleOf(_display, children[i]) != title) continue;
        int x = 0, y = 0;
        Window ignored = 0;
        // The attributes give x and y relative to the parent, so the window's own origin is
        // translated into root coordinates.
        if (!XTranslateCoordinates(_display, children[i], root, 0, 0, &x, &y, &ignored)) continue;
        found = QRect(x, y, attributes.width, attributes.height);
    }
    if (children) XFree(children);
    return found;
}

QImage X11Screen::grab(const QRect& area) const {
    const int screen = DefaultScreen(_display);
    const QRect cut =
        area.intersected(QRect(0, 0, DisplayWidth(_display, screen), DisplayHeight(_display, screen)));
    // An area lying wholly off the screen gives a null image without a request to the server.
    if (cut.isEmpty()) return {};
    XImage* image = XGetImage(_display, DefaultRootWindow(_display), cut.x(), cut.y(),
                              static_cast<unsigned int>(cut.width()), static_cast<unsigned int>(cut.height()),
                              AllPlanes, ZPixmap);
    if (!image) return {};
    QImage copy;
    // Only 32-bit-per-pixel images are converted, so other depths give a null image. copy()
    // detaches the pixels from the XImage buffer before XDestroyImage frees it.
    if (image->bits_per_pixel == 32)
        copy = QImage(reinterpret_cast<const uchar*>(image->data), cut.width(), cut.height(),
                      image->bytes_per_line, QImage::Format_RGB32)
                   .copy();
    XDestroyImage(image);
    return copy;
}

} // namespace runner_test
