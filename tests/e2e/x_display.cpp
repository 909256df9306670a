/*
 * Drives an X server for the end-to-end tests through one Xlib connection that must offer XTEST.
 * Pointer moves, clicks and key strokes are faked through XTest, and each is followed by XSync, so
 * the server has handled the request before the call returns. Pixels are read one at a time from
 * the root window, and closing a window is asked for with a WM_PROTOCOLS client message. TestCard
 * borrows the XDisplay's connection, so the display must outlive every card made on it. A card
 * paints its blocks, maps itself, waits until it is mapped, takes the focus, and later drains the
 * input queued for it.
 */
#include "x_display.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace vesk::e2e {

namespace {

// Keeps the low 24 bits of a 0xAARRGGBB QRgb and drops the alpha byte, so 0xFF336699 becomes the
// pixel value 0x336699.
unsigned long pixelOf(QRgb rgb) {
    return rgb & 0xFFFFFF; // the 24-bit TrueColor visual of the test servers
}

} // namespace

// XOpenDisplay gives null when the connection fails, and the throw then stops the object from
// being built, so the destructor never sees a null display.
XDisplay::XDisplay(const std::string& name) : _display(XOpenDisplay(name.c_str())) {
    if (!_display) throw std::runtime_error("cannot open the X display " + name);
    int event = 0, error = 0, major = 0, minor = 0;
    // The event, error and version outputs are not used; only the extension's presence matters,
    // because every faked input below goes through XTest.
    if (!XTestQueryExtension(_display, &event, &error, &major, &minor))
        throw std::runtime_error("the X display " + name + " has no XTEST");
}

XDisplay::~XDisplay() {
    // XDisplay cannot be copied, so each opened connection is closed exactly once.
    XCloseDisplay(_display);
}

QSize XDisplay::size() const {
    // The default screen is the one TestCard covers and the one whose root window pixel() reads.
    const int screen = DefaultScreen(_display);
    return {DisplayWidth(_display, screen), DisplayHeight(_display, screen)};
}

void XDisplay::movePointer(QPoint at) {
    // Screen -1 means the pointer's current screen, and the coordinates are absolute. XSync waits
    // until the server has moved the pointer, so a pixel read or click that follows sees the new
    // position.
    XTestFakeMotionEvent(_display, -1, at.x(), at.y(), CurrentTime);
    XSync(_display, False);
}

void XDisplay::click(QPoint at, unsigned button) {
    movePointer(at);
    // A short pause between the steps, as a hand gives: toolkits read a press and release that arrive
    // in the same instant all the same, but a move right before a press can be folded into it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Button 1 is the default in the header; True presses and the later False releases the same
    // button.
    XTestFakeButtonEvent(_display, button, True, CurrentTime);
    XSync(_display, False);
    // A pause between press and release as well, so the two arrive as separate moments like a real
    // click.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeButtonEvent(_display, button, False, CurrentTime);
    XSync(_display, False);
}

void XDisplay::key(unsigned long keysym) {
    // XKeysymToKeycode gives 0 when no key in the current keymap produces the keysym. Throwing
    // then avoids faking keycode 0.
    const KeyCode code = XKeysymToKeycode(_display, keysym);
    if (code == 0) throw std::runtime_error("no key types that keysym");
    // Only the bare keycode is pressed, with no modifier, so only keysyms reachable without Shift
    // come out as meant.
    XTestFakeKeyEvent(_display, code, True, CurrentTime);
    XSync(_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XTestFakeKeyEvent(_display, code, False, CurrentTime);
    XSync(_display, False);
    // A pause after the release too, so the next key sent by type() does not run into this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void XDisplay::type(const QString& text) {
    // A character with no key throws out of key(), and the characters before it have already been
    // typed.
    for (const QChar c : text)
        key(c.unicode()); // digits and lower-case Latin letters: the keysym is the character
}

QColor XDisplay::pixel(QPoint at) const {
    // A 1x1 ZPixmap image of the root window at the point, with all planes, gives one pixel value
    // in the server's format.
    XImage* image =
        XGetImage(_display, DefaultRootWindow(_display), at.x(), at.y(), 1, 1, AllPlanes, ZPixmap);
    // A failed read returns a default QColor, which is invalid.
    if (!image) return {};
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Reads the value in the same 0xRRGGBB layout pixelOf writes, so 0x336699 gives red 0x33,
    // green 0x66 and blue 0x99.
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

void XDisplay::requestClose(unsigned long window) {
    // Zero-initialised, so the fields not set below, including data.l[2] to data.l[4], are sent as
    // zero.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // With only_if_exists set to False, XInternAtom creates the atom if the server does not have
    // it yet, so the call always has an atom.
    event.xclient.message_type = XInternAtom(_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the event to the client that created the window, with no
    // propagation, as a window manager's close request is delivered.
    XSendEvent(_display, window, False, NoEventMask, &event);
    XSync(_display, False);
}

// The screen size is read once here; paint, colourAt and centreOf all use this copy.
TestCard::TestCard(XDisplay& display) : _display(display), _size(display.size()) {
    ::Display* d = display.raw();
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from placing or decorating the window, so it stays
    // at 0,0 at the full screen size.
    attributes.override_redirect = True;
    // Input is selected on this test connection, so takeEvents reads from the same connection that
    // fakes the input, and StructureNotify lets the constructor see the MapNotify.
    attributes.event_mask =
        ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    _window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, unsigned(_size.width()), unsigned(_size.height()),
                            0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                            &attributes);
    // The background is set before mapping, so the server shows the blocks from the first moment
    // the window is visible.
    paint();
    XMapRaised(d, _window);
    // XWindowEvent blocks until a StructureNotify event for the card arrives, and it discards the
    // others. XSetInputFocus fails on a window that is not yet viewable, so the focus has to wait
    // for MapNotify.
    for (XEvent event;;) {
        XWindowEvent(d, _window, StructureNotifyMask, &event);
        if (event.type == MapNotify) break;
    }
    // RevertToParent hands the focus to the parent, the root window, when the card goes away.
    XSetInputFocus(d, _window, RevertToParent, CurrentTime);
    XSync(d, False);
}

TestCard::~TestCard() {
    // XSync makes sure the window is gone before the next test reads pixels or focus.
    XDestroyWindow(_display.raw(), _window);
    XSync(_display.raw(), False);
}

// The blocks as the window's background, which the server draws itself whenever the window shows.
void TestCard::paint() {
    ::Display* d = _display.raw();
    // A screen-sized pixmap at the default depth, the depth a CopyFromParent window on the root
    // gets.
    const Pixmap picture = XCreatePixmap(d, _window, unsigned(_size.width()), unsigned(_size.height()),
                                         unsigned(DefaultDepth(d, DefaultScreen(d))));
    const GC gc = XCreateGC(d, picture, 0, nullptr);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            XSetForeground(d, gc, pixelOf(kCardBlocks[row][column]));
            // Each edge is computed as index times size over count, so a block's right edge is
            // exactly the next block's left edge and the blocks tile with no gaps. For a width of
            // 10 and 3 columns the edges are 0, 3, 6 and 10, and the last block takes the
            // remainder.
            const int x = column * _size.width() / kColumns, y = row * _size.height() / kRows;
            const int right = (column + 1) * _size.width() / kColumns,
                      bottom = (row + 1) * _size.height() / kRows;
            XFillRectangle(d, picture, gc, x, y, unsigned(right - x), unsigned(bottom - y));
        }
    }
    // The server keeps its own reference to a background pixmap, so freeing it below is allowed.
    // From then on the server redraws the blocks on every exposure without the test having to
    // handle Expose.
    XSetWindowBackgroundPixmap(d, _window, picture);
    XFreeGC(d, gc);
    XFreePixmap(d, picture);
}

bool TestCard::inForeground() const {
    Window focus = 0;
    int revert = 0;
    // True only while the card itself holds the focus; a child window or another client's window
    // holding it gives false.
    XGetInputFocus(_display.raw(), &focus, &revert);
    return focus == _window;
}

QColor TestCard::colourAt(QPoint at) const {
    // Maps the point back to a block with the same integer scaling paint uses. The clamp sends
    // points outside the screen to the edge blocks instead of indexing past kCardBlocks.
    const int column = std::clamp(at.x() * kColumns / _size.width(), 0, kColumns - 1);
    const int row = std::clamp(at.y() * kRows / _size.height(), 0, kRows - 1);
    return QColor::fromRgb(kCardBlocks[row][column]);
}

QPoint TestCard::centreOf(int column, int row) const {
    // The centre is (column + 0.5) × width / kColumns computed in integers. For a width of 10, 3
    // columns and column 1 that is 3 × 10 / 6 = 5.
    return {(2 * column + 1) * _size.width() / (2 * kColumns), (2 * row + 1) * _size.height() / (2 * kRows)};
}

std::vector<CardEvent> TestCard::takeEvents() {
    ::Display* d = _display.raw();
    std::vector<CardEvent> events;
    XEvent event;
    // XCheckWindowEvent never blocks and takes only events for this window that match the mask, so
    // StructureNotify events stay in the queue. The XSync after each faked input has already read
    // the resulting events into the queue.
    while (XCheckWindowEvent(d, _window, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask,
                             &event)) {
        switch (event.type) {
        case ButtonPress:
        case ButtonRelease:
            // Button coordinates are relative to the window, and because the card sits at 0,0 they
            // equal screen coordinates.
            events.push_back({event.type == ButtonPress ? CardEvent::press : CardEvent::release,
                              QPoint(event.xbutton.x, event.xbutton.y), event.xbutton.button});
            break;
        case KeyPress:
        case KeyRelease:
            // Index 0 gives the keycode's unshifted keysym, the same kind of keysym key() sends.
            events.push_back({event.type == KeyPress ? CardEvent::keyPress : CardEvent::keyRelease,
                              QPoint(event.xkey.x, event.xkey.y), unsigned(XLookupKeysym(&event.xkey, 0))});
            break;
        default:
            break;
        }
    }
    return events;
}

} // namespace vesk::e2e
