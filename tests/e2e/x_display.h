// What the end-to-end tests do on an X display of their own: inject real pointer and key input with
// XTest, read the screen's pixels, close a window as a window manager would, and show a test card (a
// window of coloured blocks that records the input it receives). Xlib stays inside x_display.cpp: its
// macros (None, Status, Bool) would break the tests' own headers.
#pragma once

#include "test_card.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <string>
#include <vector>

struct _XDisplay;

namespace vesk::e2e {

class XDisplay {
public:
    explicit XDisplay(const std::string& name);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    _XDisplay* raw() const { return _display; }
    QSize size() const;

    void movePointer(QPoint at);
    void click(QPoint at, unsigned button = 1);
    // Presses and releases the key of each character (digits and lower-case letters).
    void type(const QString& text);
    void key(unsigned long keysym);

    // The screen's colour at a point.
    QColor pixel(QPoint at) const;
    // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    void requestClose(unsigned long window);

private:
    _XDisplay* _display;
};

// A window over the whole screen, above every other, painted as a grid of blocks in distinct colours,
// holding the keyboard focus and recording the presses and keys it gets.
class TestCard {
public:
    static constexpr int kColumns = kCardColumns;
    static constexpr int kRows = kCardRows;

    explicit TestCard(XDisplay& display);
    ~TestCard();

    // Whether the card holds the keyboard focus, which it takes when it shows.
    bool inForeground() const;
    // The colour of the block that holds the point of the screen.
    QColor colourAt(QPoint at) const;
    // The block (column, row)'s centre in screen pixels.
    QPoint centreOf(int column, int row) const;
    // Reads what the card has received since the last call.
    std::vector<CardEvent> takeEvents();

private:
    void paint();

    XDisplay& _display;
    QSize _size;
    unsigned long _window = 0;
};

} // namespace vesk::e2e
